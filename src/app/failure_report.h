// The short Japanese report printed on standard error when the program stops
// on a failure. Reports never contain the API key.
#pragma once

#include <string>
#include <vector>

#include "apikey/input_key2.h"
#include "app/model_choice.h"
#include "app/reasoning_effort.h"
#include "openai_api/endpoint.h"
#include "openai_api/service_error.h"
#include "platform/errors.h"

namespace app {

// What the learner reads when a chat request finally failed. `env_file` is
// where the key is kept, named when the service refused it.
std::vector<std::string> describe_service_error(const openai_api::ServiceError& error,
                                                const std::string& env_file);

std::vector<std::string> describe_file_error(const platform::FileError& error);

std::vector<std::string> describe_output_error(const platform::OutputError& error);

// The warning for an env file that others can read.
std::vector<std::string> describe_readable_file(const std::string& env_file);

std::vector<std::string> describe_setting_error();

// The saved key is the service's and the address plain http beyond this
// machine; `env_file` as above.
std::vector<std::string> describe_service_key_in_the_clear(
    const apikey::ServiceKeyInTheClear& refused, const std::string& env_file);

// The notice, before anything is sent, that what travels to a plain-http
// address beyond this machine is not encrypted.
std::string describe_unencrypted_address(const openai_api::ServiceAddress& address);

// A model setting that is no model identifier; `env_file` is where the
// settings are kept, named when the value was read there.
std::vector<std::string> describe_model_setting_error(const ModelSettingError& error,
                                                      const std::string& env_file);

// A model the service refused with none left to try: which role, how to
// choose another, and what the service offers.
std::vector<std::string> describe_model_refused(const ModelRefused& refused,
                                                const std::string& env_file);

// A reasoning effort that is no plain word; `env_file` as above.
std::vector<std::string> describe_effort_setting_error(const EffortSettingError& error,
                                                       const std::string& env_file);

// A request the server refused for the reasoning effort sent with it.
std::vector<std::string> describe_effort_refused(const EffortRefused& refused,
                                                 const std::string& env_file);

std::vector<std::string> describe_input_ended();

}  // namespace app
