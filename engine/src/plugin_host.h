// The engine side of the plug-in interface (skalora/plugin_api.h): the SklHost services and the
// loading of plug-in libraries.
#pragma once

#include "skalora/plugin_api.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace skalora::engine {

class Environment;

class PluginHost {
public:
    explicit PluginHost(Environment& environment);
    ~PluginHost(); // unloads the plug-ins; their clips must be gone by then
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads a plug-in library and lets it register its functions. Loading the same file again
    // (same path, in any case) does nothing. Throws ScriptError naming `shownName`.
    void load(const std::filesystem::path& file, const std::string& shownName);

    // The host of the engine's own interface version, and the one a plug-in built for an
    // earlier version receives (the same services, the version it knows).
    SklHost* host() { return hostFor(SKALORA_PLUGIN_API_VERSION); }
    SklHost* hostFor(std::uint32_t apiVersion);
    Environment& environment() { return environment_; }

    // The PluginHost behind a host pointer handed to a plug-in.
    static PluginHost& of(SklHost* host);

private:
    // SklHost comes first so that the pointer plug-ins see leads back to this object.
    struct Bridge {
        SklHost host;
        PluginHost* owner;
    };
    std::array<Bridge, SKALORA_PLUGIN_API_VERSION> bridges_; // [v - 1] for version v
    Environment& environment_;
    struct Library {
        std::string key;
        void* handle;
    };
    std::vector<Library> libraries_;
};

// Copies a message into a caller's error buffer, cut to fit and always terminated.
void copyMessage(const std::string& message, char* buffer, std::size_t size);

} // namespace skalora::engine
