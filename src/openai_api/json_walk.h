// Reads a JSON document as a stream of values without building a tree, so
// that a reply costs about its own size in memory whatever its shape (deep
// nesting, millions of empty objects). The visitor sees each value with its
// path from the root, down to a chosen depth; deeper values are skipped.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace openai_api {

// One step from a container to a value in it.
struct JsonStep {
  bool in_array = false;
  std::string key;   // in an object
  size_t index = 0;  // in an array
};

enum class JsonKind { kNull, kString, kObject, kArray, kOther };

class JsonVisitor {
 public:
  virtual ~JsonVisitor() = default;
  // A value begins at `path` (a container before its contents); `text` is
  // the value of a string, null otherwise.
  virtual void on_value(std::span<const JsonStep> path, JsonKind kind, const std::string* text) = 0;
  // The container at `path` has ended.
  virtual void on_end(std::span<const JsonStep> /*path*/) {}
};

// Walks `text`, showing `visitor` every value whose path has at most
// `max_depth` steps. False when `text` is not one well-formed JSON document
// (the visitor may have seen part of it).
bool walk_json(std::string_view text, JsonVisitor& visitor, size_t max_depth);

inline bool is_key(const JsonStep& step, std::string_view key) {
  return !step.in_array && step.key == key;
}
inline bool is_index(const JsonStep& step, size_t index) {
  return step.in_array && step.index == index;
}

}  // namespace openai_api
