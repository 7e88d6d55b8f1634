// Native objects a page holds by number (a resource id): plug-ins add them and look
// them up; the page releases them with "plugin:resources|close". Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace shell {

using ResourceId = std::uint32_t;

class Resources {
public:
    template <class T>
    ResourceId add(std::shared_ptr<T> value) {
        return add_any(typeid(T), std::move(value));
    }
    // Null if `rid` is not held or holds another type.
    template <class T>
    std::shared_ptr<T> get(ResourceId rid) const {
        return std::static_pointer_cast<T>(get_any(typeid(T), rid, false));
    }
    // As get(), and releases the id.
    template <class T>
    std::shared_ptr<T> take(ResourceId rid) {
        return std::static_pointer_cast<T>(get_any(typeid(T), rid, true));
    }
    // False if `rid` is not held.
    bool close(ResourceId rid);

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> value;
    };
    ResourceId add_any(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> get_any(std::type_index type, ResourceId rid, bool remove) const;

    mutable std::mutex m_mutex;
    mutable std::map<ResourceId, Entry> m_entries;
    ResourceId m_next = 1;
};

}  // namespace shell
