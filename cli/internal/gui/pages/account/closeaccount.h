// Closing the account (its data kept behind a recovery key shown once, or
// destroyed) and recovering a closed account's data into this one.
#pragma once

#include <functional>
#include <string>

namespace gui {

class App;

void closeAccountDialog(App& app, const std::string& email, bool preservable, std::function<void()> reload);
void showRecoveryKey(App& app, const std::string& key);
void recoverAccountPrompt(App& app, std::function<void()> reload);

}  // namespace gui
