#include "openai_api/list_models.h"

#include "openai_api/endpoint.h"
#include "openai_api/http_session.h"

namespace openai_api {

long list_models_status(const std::string& api_key) {
  HttpRequest request;
  request.url = service_base_url() + "/models";
  request.bearer_token = api_key;
  request.total_timeout_ms = LIST_MODELS_TIMEOUT_MS;
  const HttpResponse response = perform(request);
  return response.arrived() ? response.status : 0;
}

}  // namespace openai_api
