// The library's string table and its registration at load.
#include "resources/string_table.h"

#include <iterator>

namespace zv::resources {
namespace {

// UTF-8 texts, byte for byte as the product shows them. 5101 writes
// "リモート コンソール" with an ordinary space where 5001 has "・"; the "?", "(",
// ")", ":" and spaces are the half-width characters.
// clang-format off
const platform::StringResource kTable[] = {
    // Remote access request (caption of the consent prompt)
    {kStringConsentCaption,
     "リモート・アクセス要求"},
    // The remote manager asks to take over this workstation's console: allow?
    // (times out in %d seconds and is refused)
    {kStringConsentBody,
     "リモート・マネージャーがこのワークステーションのリモート・コンソール引継ぎを要求しています。このアクセスを許可しますか? (この要求は %d 秒でタイムアウトになり拒否されます。)"},
    // Remote access failure
    {kStringFailureCaption,
     "リモート・アクセス障害"},
    // The client refused the remote console takeover. This session ends.
    {kStringClientRefused,
     "クライアントがリモート コンソール引継ぎを拒否しました。このセッションは終了します。"},
    // There is no response on the remote system to the console takeover
    // request. This session ends.
    {kStringNoResponse,
     "リモート・システムでコンソール引継ぎ要求に対する応答がありません。このセッションは終了します。"},
    // Remote access error
    {kStringErrorCaption,
     "リモート・アクセス・エラー"},
    // GLT cannot be initialised: the destination system may already be active.
    {kStringInitUnavailable,
     "GLTの初期化が使用不可 : 宛先システムがすでにアクティブの可能性があります。"},
    {kStringStatus, "状態"},  // Status
    {kStringKeystrokes, "キーストローク"},  // Keystrokes
    {kStringActive, "アクティブ"},  // Active
    {kStringPending, "保留中"},  // Pending
    {kStringMonitor, "モニター"},  // Monitor
    {kStringSuspended, "中断"},  // Suspended
    {kStringEnded, "終了"},  // Ended
    {kStringInUse, "使用中"},  // In use
    {kStringLocal, "ローカル"},  // Local
    {kStringRemote, "リモート"},  // Remote
};
// clang-format on

// Runs when libkadzv32.so is loaded: the address of the table lies inside the
// library, so the registration is made for the library's own module.
__attribute__((constructor)) void registerLibraryStrings() {
    platform::registerStringTable(kTable, kTable, std::size(kTable));
}

__attribute__((destructor)) void unregisterLibraryStrings() {
    platform::unregisterStringTable(kTable);
}

}  // namespace

}  // namespace zv::resources
