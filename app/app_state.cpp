// AppState: zoom scale and runtime affinity.
#include "app/app_state.h"

#include "app/app_routes.h"

namespace Vesk::Client {

namespace {
constexpr const char* kZoomScaleUri = "/veskclient/zoom-scale";
constexpr const char* kAffinityUri = "/veskclient/affinity";
}  // namespace

void AppState::AddRemotingCalls() {
    DeclareResourceEvent(server, kZoomScaleUri);
    DeclareResourceEvent(server, kAffinityUri);
    RegisterRestPost(server, kZoomScaleUri, [this](double value) { SetZoomScale(value); })
        .AddArgument("newZoomScale", "The new value of the zoom scale.", kArgumentLocationAny)
        .SetHelp("Handles changing the zoom scale value.");
    RegisterRestGet(server, kZoomScaleUri, [this]() { return GetZoomScale(); })
        .SetHelp("Gets the last known posted zoom-scale value.");
    RegisterRestPost(server, kAffinityUri, [this](const std::string& value) { SetAffinity(value); })
        .AddArgument("newAffinity", "The new affinity to use.", kArgumentLocationAny)
        .SetHelp("Sets the current runtime affinity of the application.");
    RegisterRestDelete(server, kAffinityUri, [this]() { DeleteAffinity(); })
        .SetHelp("Deletes the current runtime affinity of the application.");
    RegisterRestGet(server, kAffinityUri, [this]() { return GetAffinity(); })
        .SetHelp("Get the current runtime affinity of the application.");
}

void AppState::SetZoomScale(double value) {
    zoomScale = value;
    BindingProperty data;
    data.SetFloat(value);
    PublishResourceEvent(server, kZoomScaleUri, PluginResourceEventType::Update, data, kResourceEventOnBoth);
}

void AppState::SetAffinity(const std::string& value) {
    currentAffinity = value;
    BindingProperty data;
    data.SetString(value);
    PublishResourceEvent(server, kAffinityUri, PluginResourceEventType::Update, data, kResourceEventOnBoth);
}

void AppState::DeleteAffinity() {
    currentAffinity.clear();
    PublishResourceEvent(server, kAffinityUri, PluginResourceEventType::Delete, BindingProperty(),
                         kResourceEventOnBoth);
}

BindingProperty AppState::GetAffinity() const {
    BindingProperty record = BindingProperty::NewStructure();
    BindingProperty& member = record["currentAffinity"];
    if (!currentAffinity.empty()) {
        member.SetString(currentAffinity);
    }
    return record;
}

}  // namespace Vesk::Client
