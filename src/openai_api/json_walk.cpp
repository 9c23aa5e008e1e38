/*
 * Turns the events of nlohmann's streaming parser into calls on a JsonVisitor. walk_json runs the
 * parser over the text with a PathTracker, which keeps one step for each container it has entered
 * and passes that path along with each value. Below the chosen depth it only counts open
 * containers, so the visitor hears nothing from there.
 */
#include "openai_api/json_walk.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace openai_api {

namespace {

using nlohmann::json;

// nlohmann's event interface, turned into values with their paths.
class PathTracker {
 public:
  PathTracker(JsonVisitor& visitor, size_t max_depth) : visitor_(visitor), max_depth_(max_depth) {}

  bool null() { return scalar(JsonKind::kNull, nullptr); }
  bool boolean(bool) { return scalar(JsonKind::kOther, nullptr); }
  bool number_integer(json::number_integer_t) { return scalar(JsonKind::kOther, nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(JsonKind::kOther, nullptr); }
  bool number_float(json::number_float_t, const std::string&) {
    return scalar(JsonKind::kOther, nullptr);
  }
  bool string(std::string& value) { return scalar(JsonKind::kString, &value); }
  bool binary(json::binary_t&) { return scalar(JsonKind::kOther, nullptr); }
  bool start_object(std::size_t) { return open(JsonKind::kObject); }
  bool start_array(std::size_t) { return open(JsonKind::kArray); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    // The key arrives before its value, so the name waits in the innermost step until the value is
    // shown.
    if (skipped_ == 0) path_.back().key = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // In an array, each value that begins takes the next position.
  void begin_value() {
    if (path_.empty() || !path_.back().in_array) return;
    // In [[],5] the inner array takes index 0 and the 5 takes index 1; the inner array counts its
    // own values on a separate entry of children_.
    path_.back().index = children_.back()++;
  }

  bool scalar(JsonKind kind, const std::string* text) {
    if (skipped_ > 0) return true;
    begin_value();
    visitor_.on_value(path_, kind, text);
    return true;
  }

  bool open(JsonKind kind) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    begin_value();
    visitor_.on_value(path_, kind, nullptr);
    // With max_depth 2, an object at a/b is still shown, but not entered. The count starts at 1
    // for the object itself, so its end brings skipped_ back to 0 without an on_end call.
    if (path_.size() >= max_depth_) {
      skipped_ = 1;  // its contents lie deeper than anyone looks
      return true;
    }
    path_.push_back({kind == JsonKind::kArray, {}, 0});
    children_.push_back(0);
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    // Popping first leaves the path of the container itself, the same one on_value got when it
    // began.
    path_.pop_back();
    children_.pop_back();
    visitor_.on_end(path_);
    return true;
  }

  JsonVisitor& visitor_;
  size_t max_depth_;
  std::vector<JsonStep> path_;  // one step into each open container
  std::vector<size_t> children_;
  size_t skipped_ = 0;  // containers open below max_depth
};

}  // namespace

bool walk_json(std::string_view text, JsonVisitor& visitor, size_t max_depth) {
  PathTracker tracker(visitor, max_depth);
  return json::sax_parse(text, &tracker);
}

}  // namespace openai_api
