// The clipboard's text buffer.
#include "app/clipboard.h"

namespace Vesk::Client {

bool Clipboard::Write(const std::string& newText) {
    text = newText;
    return true;
}

}  // namespace Vesk::Client
