#pragma once
// The processor time the whole test process has used so far (user and system, every thread), for
// tests that bound it loosely to catch a thread that spins instead of waiting.
namespace tavrotest {

double ProcessCpuSeconds();

}  // namespace tavrotest
