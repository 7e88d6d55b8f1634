// The resource table behind "plugin:resources|close".
#include "shell/resources.hpp"

namespace shell {

ResourceId Resources::add_any(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(m_mutex);
    // Ids are never reused while held; 0 is never handed out.
    while (m_next == 0 || m_entries.contains(m_next)) ++m_next;
    const auto rid = m_next++;
    m_entries.emplace(rid, Entry{type, std::move(value)});
    return rid;
}

std::shared_ptr<void> Resources::get_any(std::type_index type, ResourceId rid, bool remove) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(rid);
    if (it == m_entries.end() || it->second.type != type) return nullptr;
    auto value = it->second.value;
    if (remove) m_entries.erase(it);
    return value;
}

bool Resources::close(ResourceId rid) {
    std::shared_ptr<void> released;  // destroyed outside the lock
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(rid);
    if (it == m_entries.end()) return false;
    released = std::move(it->second.value);
    m_entries.erase(it);
    return true;
}

}  // namespace shell
