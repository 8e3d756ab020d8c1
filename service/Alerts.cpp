// SPDX-License-Identifier: MIT
// SendAlerts and SendNetMessage: one network message per recipient about a
// silent host (or, in Change mode, a recovered one). A failed send is logged
// and the next recipient is tried; the result code is never turned into an
// exception.
#include "icmp/IdIPv6Address.h"
#include "platform/NetMessage.h"
#include "alerts/AlertMessage.h"
#include "service/Unit1.h"

using alerts::AlertFailureLine;
using alerts::AlertText;
using alerts::TMessageBlock;
using alerts::TrimRecipient;

namespace service {

void TKorvane::SendAlerts(const TPingTurn& turn) { SendAlerts(AlertText(turn.Name, HostDisplayText(ICMP->Host))); }

void TKorvane::SendAlerts(std::string_view text) {
    if (!FMessageTo) return;  // the lists exist from the start handler to the stop
    for (const settings::TNameValueList::Entry& entry : *FMessageTo) {
        const std::string value = FMessageTo->Value(entry.name);
        const std::string_view recipient = TrimRecipient(value);
        const std::uint32_t code = SendNetMessage(recipient, text);
        FMetrics.Alert(code == platform::NetMessageResult::Success);
        if (code != platform::NetMessageResult::Success) {
            WriteLog(AlertFailureLine(recipient, code));
        }
    }
}

std::uint32_t TKorvane::SendNetMessage(std::string_view recipient, std::string_view message) {
    const TMessageBlock name(recipient);
    const TMessageBlock text(message);
    // The whole block goes out, whatever the length of the text: the text,
    // its terminator and zeros up to the end.
    return platform::NetMessageBufferSend(nullptr, name.Chars(), nullptr, text.Data().data(),
                                          TMessageBlock::Bytes);
}

}  // namespace service
