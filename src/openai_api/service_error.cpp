#include "openai_api/service_error.h"

namespace openai_api {

ServiceError::ServiceError(Kind kind, std::string detail, long status, std::string service_message)
    : std::runtime_error(std::move(detail)),
      kind_(kind),
      status_(status),
      service_message_(std::move(service_message)) {}

}  // namespace openai_api
