#pragma once
// The exception family of the component. Every failure inside the component is raised as one
// of these; no internal operation returns an error code. Each exception yields one narrow text
// through message(), and that text is all the rest of the system learns from it.
#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

class MzException {
 public:
  virtual std::string message() const = 0;
  virtual ~MzException() = default;
};

// An inconsistency inside the component rather than a mistake of the caller.
class InternalError : public MzException {
 public:
  explicit InternalError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

// A fixed English sentence for the user, or a text the device sent.
class MessageError : public MzException {
 public:
  explicit MessageError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

// Raised only by a full InterThreadQueue; its text is always "InterThreadQueue overflow".
class InterThreadQueueException : public InternalError {
 public:
  explicit InterThreadQueueException(std::string text) : InternalError(std::move(text)) {}
};

// A failed operating-system or socket call: the thread's last-error value read right after the
// call, and the failed function's name (a constant text) or none. The text is composed when
// asked, from the system's own description of the code.
class LastError : public MzException {
 public:
  explicit LastError(std::uint32_t code, const char* function = nullptr) : code_(code), function_(function) {}
  std::string message() const override;
  std::uint32_t code() const { return code_; }
  const char* function() const { return function_; }

  // The text of a LastError from the system's description of the code (nothing when the system
  // has none): the description without its trailing spaces and line breaks, after
  // 'Function "name" failed: ' when a function name is given.
  static std::string Compose(std::uint32_t code, const char* function, std::optional<std::string> description);

 private:
  std::uint32_t code_;
  const char* function_;
};

// A receive of one datagram that failed (too large for its buffer, or an error its sender's
// address reported): raised as LastError "WSAGetOverlappedResult", so that it reads and
// translates like any failed call, and typed so that a reader can tell this one datagram's loss
// from a failure of the session.
class FailedReceive : public LastError {
 public:
  explicit FailedReceive(std::uint32_t code) : LastError(code, "WSAGetOverlappedResult") {}
};

// A failure the standard run-time library reports through its error number.
class ErrnoError : public virtual MzException {
 public:
  explicit ErrnoError(int number) : number_(number) {}
  std::string message() const override;
  int number() const { return number_; }

 private:
  int number_;
};

}  // namespace tavro
