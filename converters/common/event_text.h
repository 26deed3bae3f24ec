// The whole text of a structure event: a text event (document info, list
// text, link target, bookmark) longer than one event holds goes on in the
// TextMore events right after it, and a writer acts on the parts joined.
// Header only, like the convention it reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/record_convention.h"
#include "common/utf8.h"

namespace qvsdm::convention {

// The events whose b counts the TextMore events that continue their text.
constexpr bool textGoesOn(int16_t kind) {
    return kind == kEventDocumentInfo || kind == kEventListText || kind == kEventLinkBegin ||
           kind == kEventBookmark;
}

// Puts a structure event with its text through put(const StructureEvent&)
// -> bool: a text longer than one event holds goes on in TextMore parts,
// each cut at a character boundary, for the kinds whose b counts them
// (textGoesOn); other kinds carry what fits.
template <typename Put>
bool putEventWithText(EventKind kind, int depth, int32_t a, int32_t b, std::string_view text,
                      Put &&put) {
    constexpr size_t kRoom = sizeof(StructureEvent::text);
    StructureEvent event{};
    event.kind = kind;
    event.depth = static_cast<int16_t>(depth);
    event.a = a;
    event.b = b;
    const size_t taken = utf8::copyUtf8(text, event.text, kRoom);
    if (taken == text.size() || !textGoesOn(kind)) return put(event);
    // The parts that follow, counted first.
    char part[kRoom];
    int32_t parts = 0;
    for (size_t at = taken; at < text.size(); ++parts) at += utf8::copyUtf8(text.substr(at), part, kRoom);
    event.b = parts;
    if (!put(event)) return false;
    for (size_t at = taken; at < text.size();) {
        StructureEvent more{};
        more.kind = kEventTextMore;
        more.depth = static_cast<int16_t>(depth);
        more.a = kind;
        more.b = --parts;
        at += utf8::copyUtf8(text.substr(at), more.text, kRoom);
        if (!put(more)) return false;
    }
    return true;
}

// The text one event carries: up to its NUL; for document info the key,
// its NUL and the value, which the TextMore parts go on with.
inline std::string_view eventPartText(const StructureEvent &event) {
    const std::string_view first = eventText(event);
    if (event.kind != kEventDocumentInfo || first.size() + 1 >= sizeof event.text) return first;
    const char *value = event.text + first.size() + 1;
    return {event.text, first.size() + 1 + strnlen(value, sizeof event.text - first.size() - 1)};
}

// Hands structure events on with their text whole.  A text event followed
// by TextMore parts is held until its last part; a record of any other kind
// arriving first (the parts are missing) hands it on as it stands, so the
// writer must call flush before such a record and at the document's end.
// A TextMore that continues nothing held is dropped.
class EventTextJoiner {
public:
    // Beyond this a text is cut (at a character boundary): the reference
    // reader carries at most 1 MiB, and a stream that goes on without end
    // must not hold unbounded memory.
    static constexpr size_t kMaxText = 2u << 20;

    // act(const StructureEvent &, std::string_view wholeText).
    template <typename Act> void take(const StructureEvent &event, Act &&act) {
        if (event.kind == kEventTextMore) {
            if (!holding_ || event.a != held_.kind) {
                flush(act);
                return;
            }
            append(eventText(event));
            if (event.b <= 0) flush(act);
            return;
        }
        flush(act);
        if (textGoesOn(event.kind) && event.b > 0) {
            held_ = event;
            holding_ = true;
            text_.clear();
            append(eventPartText(event));
            return;
        }
        act(event, eventPartText(event));
    }

    template <typename Act> void flush(Act &&act) {
        if (!holding_) return;
        holding_ = false;
        act(held_, std::string_view(text_));
        text_.clear();
    }

    bool holding() const { return holding_; }

private:
    void append(std::string_view part) {
        if (text_.size() >= kMaxText) return;
        text_ += utf8::cutUtf8(part, kMaxText - text_.size());
    }

    bool holding_ = false;
    StructureEvent held_{};
    std::string text_;
};

} // namespace qvsdm::convention
