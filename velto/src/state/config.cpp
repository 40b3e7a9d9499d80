/*
 * Builds the configuration in one pass, loading the endpoints first because their failure ends the
 * load and both host lists are derived from them.
 */
#include "velto/src/state/config.hpp"

namespace velto {

platform::Result<EngineConfig> load_engine_config(const platform::env::Lookup& env,
                                                  platform::sys::SystemInfo& system,
                                                  const std::filesystem::path& working_dir) {
  // Every outside base address is checked once, before anything uses it.
  NALVO_TRY(endpoints, upstream::Endpoints::load(env));

  EngineConfig config;
  config.tuning = tune_engine(system, env, working_dir);
  config.admission = load_admission_settings(env);
  config.proxy_hosts = ProxyHostAllowlist::from_environment(env, endpoints);
  config.kitsu_hosts = kitsu_api_domains(endpoints);
  // Moved last, since the proxy allowlist and the Kitsu hosts above still read the local
  // endpoints.
  config.endpoints = std::move(endpoints);
  return config;
}

}  // namespace velto
