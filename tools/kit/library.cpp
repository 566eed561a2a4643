/*
 * Brings one library instance up and takes it down again. Open runs its steps in a fixed order
 * and, when one fails, undoes those already done. open_ is set only after the last step, so Close
 * and the destructor act just on a fully opened instance.
 */
#include "library.h"

#include "library_stats.h"

namespace kit {

Library::~Library() {
    Close();
}

bool Library::Open(const Callbacks &cb, int64_t offset, uint32_t schedule, std::string *err) {
    if (ZQ_SVR_SO_Init() != 0) {
        *err = "the library could not create an instance";
        return false;
    }
    if (ZQ_SVR_SO_Create(&handle_) != 0) {
        ZQ_SVR_SO_DeInit();
        *err = "the library could not create an instance";
        return false;
    }
    if (ZQ_SVR_SO_SetSchedule(handle_, schedule) != 0) {
        ZQ_SVR_SO_Destroy(handle_);
        ZQ_SVR_SO_DeInit();
        *err = "the library refused the scheduling mode";
        return false;
    }
    if (ZQ_SVR_SO_RegGetPtsCb(handle_, cb.get_pts, cb.user) != 0 ||
        ZQ_SVR_SO_RegOnDrawCb(handle_, cb.draw, cb.clear, cb.user) != 0 ||
        ZQ_SVR_SO_SetOffset(handle_, offset) != 0) {
        ZQ_SVR_SO_Destroy(handle_);
        ZQ_SVR_SO_DeInit();
        *err = "the library refused the callbacks";
        return false;
    }
    open_ = true;
    return true;
}

void Library::Close() {
    if (!open_) {
        return;
    }
    // Reset first, so a second Close, such as the destructor's, returns at once.
    open_ = false;
    // The handle must still be live for this read, so it comes before the destroy.
    ReadLibraryStats(handle_, &final_stats_);
    ZQ_SVR_SO_Destroy(handle_);
    ZQ_SVR_SO_DeInit();
}

}  // namespace kit
