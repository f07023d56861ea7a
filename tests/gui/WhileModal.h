#pragma once
// Answers the modal dialogs the code under test opens while the object
// lives: the test's function runs inside each dialog's modal loop.
#include "gui/dialogs/Dialogs.h"

#include <functional>
#include <utility>

namespace taviro::test {

class WhileModal {
public:
    explicit WhileModal(std::function<void(ModalDialog*)> f)
    {
        action() = std::move(f);
        setModalHookForTests([](ModalDialog* open) {
            if (action())
                action()(open);
        });
    }
    ~WhileModal()
    {
        setModalHookForTests(nullptr);
        action() = nullptr;
    }
    WhileModal(const WhileModal&) = delete;
    WhileModal& operator=(const WhileModal&) = delete;

private:
    static std::function<void(ModalDialog*)>& action()
    {
        static std::function<void(ModalDialog*)> a;
        return a;
    }
};

// Shows the dialog modally, the function answering it; its result.
inline int runModal(ModalDialog& d, std::function<void(ModalDialog*)> whileOpen)
{
    const WhileModal answering(std::move(whileOpen));
    return d.ShowModal();
}

}  // namespace taviro::test
