// Which engine pass a converter half talks to: a pass object of the pass
// library (qvsdm_pass.h), or, when none is given, the library's one pass
// (the four entry points of qvsdm.h).  A half keeps the handle it was given
// in its options and sends every put and query through it, so the same
// half serves a process with one conversion or many at once.
#pragma once

#include "qvsdm.h"
#include "qvsdm_pass.h"

namespace qvsdm::engine {

struct EngineHandle {
    SdmPass *pass = nullptr; // null: the library's one pass

    int16_t put(int32_t type, void *payload, void *extra = nullptr) const {
        return pass ? sdmPassPut(pass, type, payload, extra) : SDMPUT(type, payload, extra);
    }
    int16_t query(int32_t code, void *arg1 = nullptr, void *arg2 = nullptr,
                  void *arg3 = nullptr) const {
        return pass ? sdmPassQuery(pass, code, arg1, arg2, arg3)
                    : SDMQUERY(code, arg1, arg2, arg3);
    }
};

} // namespace qvsdm::engine
