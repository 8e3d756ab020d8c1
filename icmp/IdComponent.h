// SPDX-License-Identifier: MIT
#pragma once
// The common base of the socket components: each one alive holds a share of
// GlobalStack, taken at the end of its construction and given back at the
// start of its destruction.
#include "icmp/IdStack.h"
#include "platform/Component.h"

class TIdComponent : public TComponent {
public:
    explicit TIdComponent(TComponent* owner) : TComponent(owner) { AcquireGlobalStack(); }
    ~TIdComponent() override { ReleaseGlobalStack(); }
};
