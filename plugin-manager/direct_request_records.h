// The two records through which a plug-in runs a function of its own on another plug-in's job
// queue (a direct request). The calling plug-in owns both and keeps them alive until `complete` or
// `fail` has run; the plug-in manager only reads them and calls their functions.
#pragma once

#include <future>
#include <string>

namespace Vesk {
class Failure;
}

namespace Vesk::Client {

struct CoreApiDirectFunctionRequest {
    void* context = nullptr;  // used only by the plug-in side
    void (*execute)(CoreApiDirectFunctionRequest* request) = nullptr;  // run on the target's queue
    std::string targetPlugin;  // full name, for example "vqx-be-services-api"
    std::promise<void> done;   // fulfilled by the plug-in side once the target has answered
    bool async = true;
    bool notify = true;  // asynchronous mode: wait for `done`, then report completion to the caller
};

struct CoreApiDirectFunctionResult {
    void* context = nullptr;  // used only by the plug-in side
    void (*complete)(CoreApiDirectFunctionResult* result) = nullptr;
    void (*fail)(CoreApiDirectFunctionResult* result, const Failure* failure) = nullptr;
};

}  // namespace Vesk::Client
