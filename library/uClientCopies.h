// Copies of the hardware structure and of the networks tree, and texts, handed
// to clients.
// A copy stays valid until the thread that got it has asked the same export
// twice more (or the library is uninitialised); then the library frees it. The
// copies of a thread that has ended stay valid until the library is
// uninitialised: no later thread takes its place. Clients never free copies, so
// a client that polls for hours holds two copies per export and per thread that
// ever asked.
#pragma once

#include <string>

#include "tovamod.h"

// Keeps Copy (nil counts as a copy too) as the calling thread's latest hardware
// copy; the one before stays, the one before that is freed. Returns Copy, or
// nil when it cannot be kept (it is freed then).
THardwareStructure* KeepHardwareCopy(THardwareStructure* Copy) noexcept;
// The same for copies of the networks tree.
TZ5_HardLock_Networks* KeepNetworksCopy(TZ5_HardLock_Networks* Copy) noexcept;

// Texts handed out through a pointer: per thread the latest of each kind, valid
// until that thread hands out the same kind again or the library is
// uninitialised, also once the thread has ended. Returns the kept characters.
// Throws when the text cannot be kept.
enum class TClientText { DeviceName, SensorName, Version };
const char* KeepClientText(TClientText Kind, std::string Text);
const char16_t* KeepClientText(TClientText Kind, std::u16string Text);

// Frees every kept copy and text of every thread.
void FreeClientCopies() noexcept;
