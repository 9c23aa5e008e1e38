// What went wrong talking to the service: one word for each way a request can
// fail, from the transport (HttpResponse::failure) to the report the learner
// reads (ServiceError::failure), so no layer renames another's.
#pragma once

namespace openai_api {

enum class Failure {
  kNone,                // an answer arrived whole (its status may still be an error)
  kStatus,              // the service answered with an error status
  kTimeout,             // no complete answer in time
  kCutOff,              // the connection ended in the middle of the answer
  kTooLarge,            // the answer went past the size any real reply has
  kMalformed,           // an answer that cannot be read: it broke HTTP's rules (endless
                        // headers, a bad chunk, no HTTP at all) or is not the service's format
  kProxy,               // the proxy refused the connection or could not be reached
  kCertificate,         // the server's certificate was not verified or not fit to receive the key
  kTlsVersion,          // the peer offers nothing from TLS 1.2 up
  kConnection,          // no connection (network, name lookup)
  kOutsideOwnNetworks,  // a plain-http name led to an address beyond this machine and the
                        // learner's own networks: not connected to
};

}  // namespace openai_api
