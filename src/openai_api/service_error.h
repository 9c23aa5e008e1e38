// How a request to the service failed, in terms a learner can act on. Thrown
// by the chat completion; the message never contains the API key.
#pragma once

#include <stdexcept>
#include <string>

namespace openai_api {

class ServiceError : public std::runtime_error {
 public:
  enum class Kind {
    kConnection,  // no connection (network, proxy, name lookup, TLS)
    kTimeout,     // no complete answer in time
    kCutOff,      // the connection ended in the middle of the answer
    kStatus,      // the service answered with an error status
    kBadReply,    // an answer that is not the service's format
  };

  ServiceError(Kind kind, std::string detail, long status = 0, std::string service_message = {});

  Kind kind() const { return kind_; }
  long status() const { return status_; }
  // The service's own explanation, when it sent one (secrets masked).
  const std::string& service_message() const { return service_message_; }

 private:
  Kind kind_;
  long status_;
  std::string service_message_;
};

// A setting that cannot be used, such as an http:// service address that is
// not on this machine.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace openai_api
