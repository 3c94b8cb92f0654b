/*
 * Converts between JSON text and JsonValue trees. Parsing is recursive descent over one position
 * in the text: Value looks at the next character, calls itself for nested values and builds the
 * tree with Set and Push, and a fault leaves as a JsonError from Fail. Writing walks the tree in
 * SerializeTo, which appends to a single string. The accessors check the stored type before they
 * return anything, so a file of the wrong shape raises an error and is not read as zeros or empty
 * strings.
 */
#include "json_value.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavrotool {
namespace {

// The unsigned loop variable matters: as signed chars, the bytes of a UTF-8 sequence would be
// negative and fall under the 0x20 test. As it is, they are copied unchanged.
void AppendEscaped(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          out += code;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Leading bits give the sequence length, and each following byte carries six bits: 0xE9 becomes C3
// A9, and 0x1F600 becomes F0 9F 98 80.
void AppendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class Parser {
 public:
  // Keeps a reference, so the text must outlive the parser.
  explicit Parser(const std::string& text) : text_(text) {}

  JsonValue Document() {
    JsonValue value = Value(0);
    SkipSpace();
    if (position_ != text_.size()) Fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw JsonError("malformed JSON at offset " + std::to_string(position_) + ": " + what);
  }
  void SkipSpace() {
    while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\n' ||
                                        text_[position_] == '\r' || text_[position_] == '\t')) {
      ++position_;
    }
  }
  // White space is skipped even when the character does not match, so a failed call can still move
  // the position.
  bool Consume(char c) {
    SkipSpace();
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Consume(c)) Fail(std::string("expected '") + c + "'");
  }
  // Skips no white space and moves only on a match. It compares a prefix, so in "trueish" it takes
  // "true" and leaves the rest for the caller to refuse.
  bool Word(const char* word) {
    std::string w(word);
    if (text_.compare(position_, w.size(), w) == 0) {
      position_ += w.size();
      return true;
    }
    return false;
  }

  JsonValue Value(int depth) {
    // Bounds the recursion, so that deeply nested input ends in a JsonError and does not exhaust
    // the stack. The outermost value has depth 0, and depth 64 is still accepted.
    if (depth > 64) Fail("nested too deeply");
    SkipSpace();
    if (position_ >= text_.size()) Fail("unexpected end");
    char c = text_[position_];
    if (c == '{') {
      ++position_;
      JsonValue object = JsonValue::Object();
      // Emptiness is settled before the loop, which then demands a member after each comma. So
      // {"a":1,} fails, because String finds a brace where a quote must stand.
      if (Consume('}')) return object;
      do {
        SkipSpace();
        std::string key = String();
        Expect(':');
        // With a repeated key the later value wins but keeps the place of the first, since Set
        // replaces in place.
        object.Set(key, Value(depth + 1));
      } while (Consume(','));
      Expect('}');
      return object;
    }
    if (c == '[') {
      ++position_;
      JsonValue array = JsonValue::Array();
      if (Consume(']')) return array;
      do {
        array.Push(Value(depth + 1));
      } while (Consume(','));
      Expect(']');
      return array;
    }
    if (c == '"') return JsonValue(String());
    if (Word("true")) return JsonValue(true);
    if (Word("false")) return JsonValue(false);
    if (Word("null")) return JsonValue();
    // Whatever matched nothing above ends here, and Number reports it as "expected a value" when
    // it finds no digit.
    return Number();
  }

  // Expects the position on the opening quote; callers skip white space first.
  std::string String() {
    if (position_ >= text_.size() || text_[position_] != '"') Fail("expected a string");
    ++position_;
    std::string out;
    while (true) {
      if (position_ >= text_.size()) Fail("unterminated string");
      char c = text_[position_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (position_ >= text_.size()) Fail("unterminated string");
      char e = text_[position_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned long code = Hex4();
          if (code >= 0xD800 && code < 0xDC00 && Word("\\u")) {
            unsigned long low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("unpaired surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default: Fail("unknown escape");
      }
    }
  }

  unsigned long Hex4() {
    // One check covers all four digits, so the loop reads without testing the end.
    if (position_ + 4 > text_.size()) Fail("short \\u escape");
    unsigned long code = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[position_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<unsigned long>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned long>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned long>(h - 'A' + 10);
      else Fail("bad \\u escape");
    }
    return code;
  }

  // Finds the extent of the number first and converts afterwards. A fraction or an exponent makes
  // it a real, even when its value is whole, as in 3.0 or 1e3.
  JsonValue Number() {
    std::size_t start = position_;
    if (position_ < text_.size() && text_[position_] == '-') ++position_;
    bool integral = true;
    std::size_t digits = position_;
    while (position_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[position_]))) ++position_;
    if (position_ == digits) Fail("expected a value");
    if (position_ < text_.size() && text_[position_] == '.') {
      integral = false;
      ++position_;
      while (position_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[position_]))) ++position_;
    }
    if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
      integral = false;
      ++position_;
      if (position_ < text_.size() && (text_[position_] == '+' || text_[position_] == '-')) ++position_;
      while (position_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[position_]))) ++position_;
    }
    std::string number = text_.substr(start, position_ - start);
    if (integral) {
      // strtoll sets errno on overflow but does not clear it on success, so a stale value would
      // make a good integer look out of range.
      errno = 0;
      long long value = std::strtoll(number.c_str(), nullptr, 10);
      if (errno == 0) return JsonValue(value);
    }
    // Also reached by integers beyond the range of long long: 9223372036854775808 becomes a real,
    // and AsInteger then refuses it.
    return JsonValue(std::strtod(number.c_str(), nullptr));
  }

  const std::string& text_;
  std::size_t position_ = 0;
};

}  // namespace

// The returned reference lasts until the next member is added, which may move the members.
JsonValue& JsonValue::Set(const std::string& key, JsonValue value) {
  if (type_ != Type::Object) throw JsonError("not an object: cannot set '" + key + "'");
  for (auto& member : members_) {
    if (member.first == key) {
      member.second = std::move(value);
      return member.second;
    }
  }
  members_.emplace_back(key, std::move(value));
  return members_.back().second;
}

// Returns null both for a missing key and for a value that is no object. The search is linear,
// which the insertion order requires without a separate index.
const JsonValue* JsonValue::Find(const std::string& key) const {
  if (type_ != Type::Object) return nullptr;
  for (const auto& member : members_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

const JsonValue& JsonValue::At(const std::string& key) const {
  const JsonValue* value = Find(key);
  if (value == nullptr) throw JsonError("missing member '" + key + "'");
  return *value;
}

JsonValue& JsonValue::Push(JsonValue value) {
  if (type_ != Type::Array) throw JsonError("not an array");
  items_.push_back(std::move(value));
  return items_.back();
}

const std::vector<JsonValue>& JsonValue::items() const {
  if (type_ != Type::Array) throw JsonError("expected an array");
  return items_;
}

bool JsonValue::AsBoolean() const {
  if (type_ != Type::Boolean) throw JsonError("expected true or false");
  return boolean_;
}

// Goes by the stored type, not the value: 3.0 was parsed as a real and is refused here.
long long JsonValue::AsInteger() const {
  if (type_ != Type::Integer) throw JsonError("expected an integer");
  return integer_;
}

unsigned long long JsonValue::AsUnsigned() const {
  if (type_ != Type::Integer || integer_ < 0) throw JsonError("expected a non-negative integer");
  return static_cast<unsigned long long>(integer_);
}

double JsonValue::AsNumber() const {
  // Integers beyond 2^53 may be rounded by this conversion.
  if (type_ == Type::Integer) return static_cast<double>(integer_);
  if (type_ != Type::Real) throw JsonError("expected a number");
  return real_;
}

const std::string& JsonValue::AsString() const {
  if (type_ != Type::String) throw JsonError("expected a string");
  return string_;
}

JsonValue JsonValue::Parse(const std::string& text) { return Parser(text).Document(); }

std::string JsonValue::Serialize(int indent) const {
  std::string out;
  SerializeTo(out, indent, 0);
  return out;
}

// `depth` is the level of the value itself: its items are indented one level deeper and its
// closing bracket returns to `depth`. With indent 2 at the top level, items get two spaces and the
// bracket none.
void JsonValue::SerializeTo(std::string& out, int indent, int depth) const {
  auto newline = [&](int level) {
    if (indent == 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  switch (type_) {
    case Type::Null: out += "null"; break;
    case Type::Boolean: out += boolean_ ? "true" : "false"; break;
    case Type::Integer: out += std::to_string(integer_); break;
    case Type::Real: {
      // JSON has no notation for infinity or NaN. Such a value reads back as null, for which
      // AsNumber raises JsonError.
      if (!std::isfinite(real_)) {
        out += "null";
        break;
      }
      // The shortest of 15 or 17 digits that reads back as the same number.
      char text[32];
      std::snprintf(text, sizeof text, "%.15g", real_);
      // 0.1 passes with 15 digits; one third does not and is written as 0.33333333333333331.
      if (std::strtod(text, nullptr) != real_) std::snprintf(text, sizeof text, "%.17g", real_);
      std::string number(text);
      // Keeps the type across a round trip: 5 would be read back as an integer, 5.0 is read as a
      // real.
      if (number.find_first_of(".eE") == std::string::npos) number += ".0";
      out += number;
      break;
    }
    case Type::String: AppendEscaped(out, string_); break;
    case Type::Array:
      out += '[';
      for (std::size_t i = 0; i < items_.size(); ++i) {
        // On one line the comma brings its own space; otherwise the line break follows, and a
        // space would trail at the line end.
        if (i > 0) out += indent == 0 ? ", " : ",";
        newline(depth + 1);
        items_[i].SerializeTo(out, indent, depth + 1);
      }
      // Skipped for an empty array, which therefore stays [] at any indent.
      if (!items_.empty()) newline(depth);
      out += ']';
      break;
    case Type::Object:
      out += '{';
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out += indent == 0 ? ", " : ",";
        newline(depth + 1);
        AppendEscaped(out, members_[i].first);
        out += ": ";
        members_[i].second.SerializeTo(out, indent, depth + 1);
      }
      if (!members_.empty()) newline(depth);
      out += '}';
      break;
  }
}

}  // namespace tavrotool
