/*
 * Appends JSON to a single string as the calls arrive, with a stack of flags, one per open object
 * or array, that says whether a comma is due and how deep to indent. Every value goes through
 * start_member first, and every closing bracket through close, so begin and end calls must pair
 * up.
 */
#include "report/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace stsketch {

std::string json_quote(const std::string& value) {
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// At the top level there is no flag to consult, so the first value gets neither comma nor line
// break.
void JsonWriter::start_member(const char* key) {
  if (!has_members_.empty()) {
    if (has_members_.back()) text_ += ",";
    has_members_.back() = true;
    text_ += "\n" + std::string(2 * has_members_.size(), ' ');
  }
  if (key != nullptr) text_ += json_quote(key) + ": ";
}

// Needs an open object or array. Popping first puts the bracket at the parent's indentation; one
// without members stays on its line as {} or [].
void JsonWriter::close(char bracket) {
  const bool had_members = has_members_.back();
  has_members_.pop_back();
  if (had_members) text_ += "\n" + std::string(2 * has_members_.size(), ' ');
  text_ += bracket;
  if (has_members_.empty()) text_ += "\n";
}

JsonWriter& JsonWriter::begin_object(const char* key) {
  start_member(key);
  text_ += "{";
  // Pushed only after start_member, which has to mark this object as a member of its parent.
  has_members_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array(const char* key) {
  start_member(key);
  text_ += "[";
  has_members_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::string(const char* key, const std::string& value) {
  start_member(key);
  text_ += json_quote(value);
  return *this;
}

JsonWriter& JsonWriter::number(const char* key, double value) {
  start_member(key);
  if (!std::isfinite(value)) {
    text_ += "null";
    return *this;
  }
  // The shortest text that reads back as the same double.
  char digits[64];
  // to_chars ignores the locale and writes no terminating null, hence the append up to result.ptr.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::integer(const char* key, long long value) {
  start_member(key);
  text_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(const char* key, bool value) {
  start_member(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null(const char* key) {
  start_member(key);
  text_ += "null";
  return *this;
}

}  // namespace stsketch
