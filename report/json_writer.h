#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stsketch {

// Builds a JSON text in order, two spaces of indentation per level. Members of
// an object take a key; elements of an array are given a null key. Strings are
// escaped; a number that is not finite is written as null.
//
//   JsonWriter json;
//   json.begin_object(nullptr).string("command", "sort").begin_array("inputs");
//   ... json.end_array().end_object();
class JsonWriter {
 public:
  JsonWriter& begin_object(const char* key);
  JsonWriter& end_object();
  JsonWriter& begin_array(const char* key);
  JsonWriter& end_array();
  JsonWriter& string(const char* key, const std::string& value);
  JsonWriter& number(const char* key, double value);
  JsonWriter& integer(const char* key, long long value);
  JsonWriter& boolean(const char* key, bool value);
  JsonWriter& null(const char* key);

  // The text so far; complete once every object and array is closed.
  const std::string& text() const { return text_; }

 private:
  void start_member(const char* key);
  void close(char bracket);

  std::string text_;
  std::vector<bool> has_members_;  // one per open object or array
};

// `value` as a JSON string literal, quotes included.
std::string json_quote(const std::string& value);

}  // namespace stsketch
