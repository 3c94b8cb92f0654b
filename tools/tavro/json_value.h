#pragma once
// A JSON value for the tool's own files and summaries: built and written by `record`, read back
// by `verify`. Objects keep their members in insertion order so that written files read in a
// fixed, documented order. Integers are kept exactly (sample counts exceed a double's 2^53 only
// in theory, but time stamps and counters are compared exactly).
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrotool {

class JsonError : public std::runtime_error {
 public:
  explicit JsonError(const std::string& text) : std::runtime_error(text) {}
};

class JsonValue {
 public:
  enum class Type { Null, Boolean, Integer, Real, String, Array, Object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value) : type_(Type::Boolean), boolean_(value) {}
  JsonValue(int value) : type_(Type::Integer), integer_(value) {}
  JsonValue(long value) : type_(Type::Integer), integer_(value) {}
  JsonValue(long long value) : type_(Type::Integer), integer_(value) {}
  JsonValue(unsigned value) : type_(Type::Integer), integer_(value) {}
  JsonValue(unsigned long value) : type_(Type::Integer), integer_(static_cast<long long>(value)) {}
  JsonValue(unsigned long long value) : type_(Type::Integer), integer_(static_cast<long long>(value)) {}
  JsonValue(double value) : type_(Type::Real), real_(value) {}
  JsonValue(std::string value) : type_(Type::String), string_(std::move(value)) {}
  JsonValue(const char* value) : type_(Type::String), string_(value) {}

  static JsonValue Array() { JsonValue v; v.type_ = Type::Array; return v; }
  static JsonValue Object() { JsonValue v; v.type_ = Type::Object; return v; }

  Type type() const { return type_; }

  // Object members: Set replaces a member of the same name in place, or appends.
  JsonValue& Set(const std::string& key, JsonValue value);
  // The member, or JsonError naming the key when there is none (or this is no object).
  const JsonValue& At(const std::string& key) const;
  const JsonValue* Find(const std::string& key) const;
  const std::vector<std::pair<std::string, JsonValue>>& members() const { return members_; }

  JsonValue& Push(JsonValue value);
  const std::vector<JsonValue>& items() const;  // JsonError unless an array

  // JsonError when the value has another type; AsUnsigned also for a negative number.
  bool AsBoolean() const;
  long long AsInteger() const;
  unsigned long long AsUnsigned() const;
  double AsNumber() const;  // an integer or a real
  const std::string& AsString() const;

  // indent 0: one line; otherwise members and items on lines of their own.
  std::string Serialize(int indent = 2) const;
  // The whole text must be one value (surrounding white space allowed). JsonError with the
  // offset of the first fault.
  static JsonValue Parse(const std::string& text);

 private:
  void SerializeTo(std::string& out, int indent, int depth) const;

  Type type_ = Type::Null;
  bool boolean_ = false;
  long long integer_ = 0;
  double real_ = 0;
  std::string string_;
  std::vector<JsonValue> items_;
  std::vector<std::pair<std::string, JsonValue>> members_;
};

}  // namespace tavrotool
