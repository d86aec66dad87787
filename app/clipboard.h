// The clipboard behind GET and POST "/veskclient/clipboard". A back end without a display has no
// system clipboard, so this one is a text buffer of the process: text goes in and comes out as
// UTF-8 unchanged, and reading before anything was written gives the empty text.
//
// Threads: used only from its main-thread job queue.
#pragma once

#include <string>

namespace Vesk::Client {

class Clipboard {
public:
    // The text last written; empty when none was.
    std::string Read() const { return text; }
    // Replaces the text; true when it was stored.
    bool Write(const std::string& newText);

private:
    std::string text;
};

}  // namespace Vesk::Client
