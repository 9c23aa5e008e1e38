#include "openai_api/list_models.h"

#include "openai_api/endpoint.h"

namespace openai_api {

HttpResponse list_models(const std::string& api_key) {
  HttpRequest request;
  const ServiceAddress address = service_address();
  request.url = address.base_url + "/models";
  request.tls_host = address.host;
  request.no_proxy = address.plain_http;
  request.bearer_token = api_key;
  request.total_timeout_ms = LIST_MODELS_TIMEOUT_MS;
  request.discard_body = true;
  return perform(request);
}

}  // namespace openai_api
