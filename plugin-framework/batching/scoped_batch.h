// A batching guard: the owner's follow-up step (republishing what changed) runs once, when the
// outermost of a set of nested operations ends, instead of once per operation. A member of the
// object that batches; a level is opened and closed by a ScopedBatch::Level on the stack.
//
//   notifyBatch.SetOnComplete([this] { NotifyIfChanged(); });  // before the first level
//   void StatstonesPlugin::OnInventory(...)
//   {
//       const ScopedBatch::Level level(notifyBatch);   // nested levels publish once, at the outermost
//       ...
//   }
//
// Not thread-safe: the owner's job queue is the only caller.
#pragma once

#include <cstdint>
#include <functional>

namespace Vesk::Client {

class ScopedBatch {
public:
    // Opens a level for its lifetime; its end, by return or by an exception, closes it.
    class Level {
    public:
        explicit Level(ScopedBatch& batch) : batch(batch), counted(batch.Enter()) {}
        ~Level()
        {
            if (counted)
                batch.Leave();
        }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        ScopedBatch& batch;
        const bool counted;  // false for a level opened while the callback runs
    };

    ScopedBatch() = default;
    explicit ScopedBatch(std::function<void()> onComplete) : onComplete(std::move(onComplete)) {}
    ScopedBatch(const ScopedBatch&) = delete;
    ScopedBatch& operator=(const ScopedBatch&) = delete;

    // The callback of the outermost level's end; set before the first level opens.
    void SetOnComplete(std::function<void()> callback) { onComplete = std::move(callback); }

    // Opens a level; does nothing (false) while the callback runs, so the callback never runs
    // itself again.
    bool Enter();
    // Closes a level; at the outermost, runs the callback once. Nothing while the callback runs,
    // nor without an open level. Throws nothing: what the callback throws is logged.
    void Leave() noexcept;

    int32_t GetDepth() const { return depth; }
    bool IsRunning() const { return running; }

private:
    std::function<void()> onComplete;
    int32_t depth = 0;     // open levels
    bool running = false;  // true while onComplete runs
};

}  // namespace Vesk::Client
