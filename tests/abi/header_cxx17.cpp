// The public header as a C++17 player sees it, under -pedantic.
#include "subout.h"
#include "subout_platform.h"

#include <string_view>
#include <type_traits>

#define SUBOUT_STR(x) #x
// Expands its argument before SUBOUT_STR quotes it. Used directly, SUBOUT_STR would give the
// macro's name instead of its number.
#define SUBOUT_XSTR(x) SUBOUT_STR(x)
// The quoted numbers and dots join into one literal. string_view compares the characters, where ==
// on two literals would compare addresses.
static_assert(std::string_view(SUBOUT_VERSION_STRING) ==
              SUBOUT_XSTR(SUBOUT_EXPECTED_MAJOR) "." SUBOUT_XSTR(
                  SUBOUT_EXPECTED_MINOR) "." SUBOUT_XSTR(SUBOUT_EXPECTED_PATCH));
static_assert(SUBOUT_VERSION_MAJOR == SUBOUT_EXPECTED_MAJOR &&
              SUBOUT_VERSION_MINOR == SUBOUT_EXPECTED_MINOR &&
              SUBOUT_VERSION_PATCH == SUBOUT_EXPECTED_PATCH);
// decltype reads just the declaration, so nothing is called. In C++17 noexcept is part of the
// function type, so adding it would fail this check and the similar ones below.
static_assert(std::is_same_v<decltype(&memcpy_s), int (*)(void *, size_t, const void *, size_t)>);

// Together the two traits let C and C++ agree on the layout and let the struct be copied bytewise.
static_assert(std::is_standard_layout_v<SoSubFrame> && std::is_trivially_copyable_v<SoSubFrame>);
static_assert(std::is_standard_layout_v<SoClearInfo> && std::is_trivially_copyable_v<SoClearInfo>);
static_assert(
    std::is_same_v<decltype(&ZQ_SVR_SO_SendData), int32_t (*)(uint32_t, const SoSubFrame *)>);
static_assert(std::is_same_v<decltype(&ZQ_SVR_SO_GetVersion), uint32_t (*)(void)>);
static_assert(std::is_same_v<decltype(&ZQ_SVR_SO_SetSchedule), int32_t (*)(uint32_t, uint32_t)>);
static_assert(std::is_same_v<decltype(&ZQ_SVR_SO_NotifyClock), int32_t (*)(uint32_t)>);
static_assert(std::is_same_v<decltype(&ZQ_SVR_SO_GetStats), int32_t (*)(uint32_t, SoStats *)>);
static_assert(std::is_standard_layout_v<SoStats> && std::is_trivially_copyable_v<SoStats>);
static_assert(std::is_same_v<SoThreadCb, void (*)(void *, uint32_t)>);
static_assert(std::is_same_v<decltype(&ZQ_SVR_SO_SetThreadHooks),
                             int32_t (*)(SoThreadCb, SoThreadCb, void *)>);
static_assert(SO_SCHEDULE_POLL == 0u && SO_SCHEDULE_DEADLINE == 1u);

int subout_header_cxx17_uses();
int subout_header_cxx17_uses() {
    // Captureless lambdas convert to plain function pointers; any state has to arrive through the
    // first argument.
    SoGetPtsCb getPts = [](void *, int64_t *pts) { *pts = -1; };
    SoOnDrawCb draw = [](void *, const SoSubFrame *, int32_t) {};
    SoOnClearCb clear = [](void *, const SoClearInfo *) {};
    uint32_t handle = SO_HANDLE_MAGIC << 16;
    return ZQ_SVR_SO_RegGetPtsCb(handle, getPts, nullptr) +
           ZQ_SVR_SO_RegOnDrawCb(handle, draw, clear, nullptr);
}
