// Process-wide state of the module: the load count and the worker runtime's
// slot. Only the module entry and the async path touch it.
#pragma once

#include <node_api.h>

#include <cstdint>

namespace vk {

napi_value register_module(napi_env env, napi_value exports);

// Creates the worker runtime when the slot is empty, and adds the
// environment clean-up hook once per process.
void ensure_runtime(napi_env env);

// Removes one load; returns the count before the removal.
uint64_t release_one_load();

// The loads counted now.
uint64_t loads_counted();

}  // namespace vk
