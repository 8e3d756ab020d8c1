// SPDX-License-Identifier: MIT
#pragma once
// The raw client: the raw base with ReceiveTimeout published.
#include "icmp/IdRawBase.h"

class TIdRawClient : public TIdRawBase {
public:
    using TIdRawBase::TIdRawBase;
    using TIdRawBase::ReceiveTimeout;
};
