// Observers of one kind of event, run in the order they were added; the id that
// Add returns removes one again. An observer may add or remove observers.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

template <class TEvent>
class TObservers {
public:
    int Add(std::function<void(TEvent)> observer) {
        FList.emplace_back(++FCounter, std::move(observer));
        return FCounter;
    }
    void Remove(int id) {
        std::erase_if(FList, [id](const auto& o) { return o.first == id; });
    }
    void Clear() { FList.clear(); }
    void Notify(TEvent event) const {
        // A copy: an observer may change the list.
        const auto observers = FList;
        for (const auto& o : observers) o.second(event);
    }

private:
    std::vector<std::pair<int, std::function<void(TEvent)>>> FList;
    int FCounter = 0;
};
