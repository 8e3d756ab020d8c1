// SPDX-License-Identifier: MIT
#pragma once
// Component ownership: a component created with an owner is freed by that
// owner, children in reverse order of their creation.
#include <memory>
#include <utility>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner) : FOwner(owner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    ~TComponent() override {
        while (!FComponents.empty()) {
            FComponents.pop_back();
        }
    }

    TComponent* Owner() const { return FOwner; }

    // Creates a component owned by this one; the owner frees it.
    template <typename T, typename... Args>
    T* CreateOwned(Args&&... args) {
        auto child = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* raw = child.get();
        FComponents.push_back(std::move(child));
        return raw;
    }

private:
    TComponent* FOwner;
    std::vector<std::unique_ptr<TComponent>> FComponents;
};
