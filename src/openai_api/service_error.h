// How a request to the service failed, in terms a learner can act on. Thrown
// by the chat completion; the message never contains the API key.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "openai_api/failure.h"

namespace openai_api {

// What the service says in an error body
// ({"error":{"message":…,"type":…,"param":…,"code":…}}).
struct ServiceErrorBody {
  std::string message;  // cut to one short line, anything like a key masked
  std::string code;     // e.g. "model_not_found", "insufficient_quota"; often null
  std::string type{};   // e.g. "invalid_request_error"; older replies put the code here
  std::string param{};  // the request field it names, e.g. "reasoning_effort"; often null

  // Whether the service named `code`, in either field: older replies carry
  // "insufficient_quota" in the type alone, with a null code.
  bool names(std::string_view what) const { return code == what || type == what; }
};

// The codes the program acts on.
inline constexpr std::string_view MODEL_NOT_FOUND = "model_not_found";
inline constexpr std::string_view INSUFFICIENT_QUOTA = "insufficient_quota";

// Empty fields for a body that is not the service's error format.
ServiceErrorBody read_service_error(std::string_view body);

// Text the service wrote for people (an error message, a refusal) as one
// short line: cut at the first line break or the size limit, never inside a
// character, with anything like a secret key masked.
std::string service_message_line(std::string_view text);

class ServiceError : public std::runtime_error {
 public:
  ServiceError(Failure failure, std::string detail, long status = 0, ServiceErrorBody said = {},
               std::string model = {});

  Failure failure() const { return failure_; }
  long status() const { return status_; }
  // The service's own explanation, when it sent one (secrets masked).
  const std::string& service_message() const { return said_.message; }
  // Whether the service named this error code (in its code or its type).
  bool service_names(std::string_view code) const { return said_.names(code); }
  // The request field the service named as the cause ("" when none).
  const std::string& service_param() const { return said_.param; }
  // The model the failed request asked for.
  const std::string& model() const { return model_; }

 private:
  Failure failure_;
  long status_;
  ServiceErrorBody said_;
  std::string model_;
};

// A setting that cannot be used, such as an http:// service address that is
// not on this machine.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace openai_api
