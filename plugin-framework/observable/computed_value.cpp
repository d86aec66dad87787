// The observer list of the watched values.
#include "plugin-framework/observable/computed_value.h"

namespace Vesk::Client {

uint32_t ObserverList::Add(std::function<void()> observer)
{
    const uint32_t id = nextId++;
    observers.push_back({id, std::make_shared<const std::function<void()>>(std::move(observer))});
    return id;
}

void ObserverList::Remove(uint32_t id)
{
    std::erase_if(observers, [id](const Entry& entry) { return entry.id == id; });
}

void ObserverList::Notify() const
{
    const auto snapshot = observers;
    for (const Entry& entry : snapshot) {
        if (*entry.observer)
            (*entry.observer)();
    }
}

}  // namespace Vesk::Client
