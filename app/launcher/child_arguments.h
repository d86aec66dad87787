// Handing arguments to a child of the hand-off (the launcher client, its installer): secrets move
// from the argument list into the child's environment.
#pragma once

#include <string>
#include <vector>

namespace Vesk {
struct SpawnOptions;
}

namespace Vesk::Client {

// Takes every argument "--name=value" whose option carries a secret (a password, a token, a
// sign-on key) out of the list and sets the variable SecretArgumentVariable(name) to its value in
// the options' environment instead. The other arguments keep their order.
void MoveSecretArgumentsToEnvironment(std::vector<std::string>& arguments, SpawnOptions& options);

}  // namespace Vesk::Client
