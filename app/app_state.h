// AppState: the runtime values that the UI process posts to the back end and reads back, the zoom
// scale and the runtime affinity, with their routes "/veskclient/zoom-scale" and
// "/veskclient/affinity". Each change is published on the value's own resource event and on
// "OnJsonApiEvent". The values start empty and are never stored on disk.
//
// Threads: used only from the "veskclient" main-thread job queue.
#pragma once

#include <string>

namespace Vesk {
class BindingProperty;
class RemotingServer;
}  // namespace Vesk

namespace Vesk::Client {

class AppState {
public:
    // The server must outlive the AppState.
    explicit AppState(RemotingServer& server) : server(server) {}

    // Declares the two resource events and registers the five routes (find-or-declare).
    void AddRemotingCalls();

    void SetZoomScale(double value);
    double GetZoomScale() const { return zoomScale; }
    void SetAffinity(const std::string& value);
    void DeleteAffinity();
    // {"currentAffinity": the text}, the member null when there is none.
    BindingProperty GetAffinity() const;

private:
    RemotingServer& server;
    std::string currentAffinity;
    double zoomScale = 0.0;
};

}  // namespace Vesk::Client
