#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SharedObject.h"

// A set of named channel objects that share one application name and one shared-memory
// area. The derived sets form their object names from the application name and create or
// open the objects.
class ChannelData {
public:
    ChannelData() = default;
    virtual ~ChannelData() = default;
    ChannelData(const ChannelData&) = delete;
    ChannelData& operator=(const ChannelData&) = delete;

    // Creates (or opens, when a client made them first) the set's events and mutexes.
    virtual bool CreateObjects() = 0;
    virtual void CloseObjects() = 0;
    // Keeps at most dschannel::kMaxAppName characters of name.
    virtual void SetAppName(std::string_view name);

    const std::string& AppName() const { return m_appName; }

    // Creates or opens the set's shared-memory area under name, mapped read-write, size
    // bytes; a new one is zero-filled. False with error (errno) set when it cannot.
    bool OpenMapping(std::string_view name, std::size_t size, int& error);
    void CloseMapping() { m_mapping.reset(); }
    bool HasMapping() const { return m_mapping.has_value(); }
    template <typename T>
    T* MappedAs() const {
        return m_mapping ? m_mapping->As<T>() : nullptr;
    }

private:
    std::string m_appName;
    std::optional<platform::SharedObject> m_mapping;
};
