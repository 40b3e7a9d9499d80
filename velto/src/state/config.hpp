// The engine's configuration: everything the environment sets, read once at
// start-up and handed down. Nothing in the engine reads the environment again;
// what runs later asks the configuration its state was built with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/env.hpp"
#include "platform/base/error.hpp"
#include "platform/sys/system_info.hpp"
#include "velto/src/core/tuning.hpp"
#include "velto/src/layers/admission/settings.hpp"
#include "velto/src/proxy/proxy_target.hpp"
#include "velto/src/upstream/endpoints.hpp"

namespace velto {

struct EngineConfig {
  EngineTuning tuning;
  upstream::Endpoints endpoints = upstream::Endpoints::defaults();
  AdmissionSettings admission;
  ProxyHostAllowlist proxy_hosts{{}};
  // Hosts of Kitsu's JSON:API, which the proxy route asks for "application/vnd.api+json".
  std::vector<std::string> kitsu_hosts;
};

// Sizes the engine from the machine (through `system`, the volume of
// `working_dir`) and reads every setting through `env`. Fails only on an
// outside address that is set but unusable, naming its variable.
platform::Result<EngineConfig> load_engine_config(const platform::env::Lookup& env,
                                                  platform::sys::SystemInfo& system,
                                                  const std::filesystem::path& working_dir);

}  // namespace velto
