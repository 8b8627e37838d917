// A dialog handler for the Qt tests: records every message with the thread it arrived on,
// paints the sixteen tiles through CMouseStatic, and lets a test react to a message.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "app/CMouseStatic.h"
#include "platform/canvas/Canvas.h"
#include "platform/dialog/WindowMessages.h"

class TileHandler : public dialog::IDialogHandler {
public:
    struct Message {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        std::thread::id thread;
    };

    void OnAttach(dialog::IDialogWindow* window) override {
        this->window = window;
        for (int slot = 0; slot < 16; ++slot) tiles[slot].Bind(window, 1000 + slot);
    }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message == dialog::WM_CTLCOLORSTATIC) {
            const int slot = static_cast<int>(lParam) - 1000;
            if (slot >= 0 && slot < 16)
                tiles[slot].CtlColor(*reinterpret_cast<canvas::ICanvas*>(wParam));
        }
        messages.push_back({message, wParam, lParam, std::this_thread::get_id()});
        if (react) react(message, wParam, lParam);
        return 0;
    }

    std::vector<Message> Commands() const {
        std::vector<Message> commands;
        for (const Message& m : messages)
            if (m.message == dialog::WM_COMMAND) commands.push_back(m);
        return commands;
    }
    int Count(uint32_t message, intptr_t lParam) const {
        int count = 0;
        for (const Message& m : messages) count += m.message == message && m.lParam == lParam;
        return count;
    }

    dialog::IDialogWindow* window = nullptr;
    CMouseStatic tiles[16];
    std::vector<Message> messages;
    std::function<void(uint32_t, uintptr_t, intptr_t)> react;
};
