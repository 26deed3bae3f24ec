// Pictures: \pict's properties, then its data as hex digits or \bin bytes,
// decoded as they come and put in object records of at most kPictureChunk
// bytes, so no picture is ever held whole.
#include "rtf/rtf_reader_state.h"

#include <algorithm>

namespace qvsdm::rtf {
namespace cv = qvsdm::convention;
using K = Keyword;

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
int32_t scaled(int64_t value, int32_t percent) {
    return static_cast<int32_t>(std::clamp<int64_t>(value * percent / 100, 0, 0x7FFFFFFF));
}
} // namespace

void RtfReader::State::beginPicture() {
    std::vector<uint8_t> chunk = std::move(picture.chunk);
    picture = PictureState{};
    picture.chunk = std::move(chunk);
    picture.chunk.clear();
    picture.active = true;
}

bool RtfReader::State::pictureWord(Keyword keyword, bool, int32_t value) {
    switch (keyword) {
    case K::kPngblip: picture.kind = cv::kPicturePng; return true;
    case K::kJpegblip: picture.kind = cv::kPictureJpeg; return true;
    case K::kEmfblip: picture.kind = cv::kPictureEmf; return true;
    case K::kWmetafile: picture.kind = cv::kPictureWmf; return true;
    case K::kDibitmap: case K::kWbitmap: picture.kind = cv::kPictureBmp; return true;
    case K::kMacpict: case K::kPmmetafile: picture.kind = cv::kPictureUnknown; return true;
    case K::kPicw: picture.picw = std::max(0, value); return true;
    case K::kPich: picture.pich = std::max(0, value); return true;
    case K::kPicwgoal: picture.goalw = std::max(0, value); return true;
    case K::kPichgoal: picture.goalh = std::max(0, value); return true;
    case K::kPicscalex: picture.scalex = std::clamp(value, 1, 10000); return true;
    case K::kPicscaley: picture.scaley = std::clamp(value, 1, 10000); return true;
    default: return false;
    }
}

bool RtfReader::State::startPictureOutput() {
    if (picture.begun) return !out.failed();
    prepareContent();
    if (out.failed()) return false;
    picture.begun = true;
    cv::StructureEvent event{};
    event.kind = cv::kEventPictureBegin;
    cv::PictureInfo &info = event.picture;
    info.kind = picture.kind;
    const bool bitmap = picture.kind == cv::kPicturePng || picture.kind == cv::kPictureJpeg ||
                        picture.kind == cv::kPictureBmp;
    // Bitmaps give \picw in pixels (15 twips at 96 dpi); metafiles in
    // hundredths of a millimetre.
    const int64_t naturalWidth = bitmap ? int64_t{picture.picw} * 15 : int64_t{picture.picw} * 1440 / 2540;
    const int64_t naturalHeight = bitmap ? int64_t{picture.pich} * 15 : int64_t{picture.pich} * 1440 / 2540;
    info.widthTwips = scaled(picture.goalw > 0 ? picture.goalw : naturalWidth, picture.scalex);
    info.heightTwips = scaled(picture.goalh > 0 ? picture.goalh : naturalHeight, picture.scaley);
    info.pixelWidth = picture.picw;
    info.pixelHeight = picture.pich;
    info.dataLength = picture.knownLength;
    return out.putStructure(event);
}

void RtfReader::State::flushPictureChunk() {
    if (picture.chunk.empty()) return;
    if (!startPictureOutput()) return;
    SdObjectHeader header{};
    header.value = picture.chunkIndex++;
    header.dataLength = static_cast<int16_t>(picture.chunk.size());
    out.put(sdInObject, &header, sizeof header, picture.chunk.data());
    picture.chunk.clear();
}

void RtfReader::State::pictureData(const uint8_t *bytes, size_t count) {
    if (picture.cut) return;
    if (picture.total + count > options.maxPictureBytes) {
        picture.cut = true;
        warn(tokenOffset, true,
             "a picture of more than " + std::to_string(options.maxPictureBytes) +
                 " bytes: dropped");
        return;
    }
    picture.total += count;
    if (picture.chunk.capacity() == 0) picture.chunk.reserve(cv::kPictureChunk);
    while (count > 0) {
        const size_t room = cv::kPictureChunk - picture.chunk.size();
        const size_t n = std::min(room, count);
        picture.chunk.insert(picture.chunk.end(), bytes, bytes + n);
        bytes += n;
        count -= n;
        if (picture.chunk.size() == cv::kPictureChunk) flushPictureChunk();
    }
}

void RtfReader::State::pictureHex(std::string_view text) {
    // Decoded into a small stack buffer, then taken in one go.
    uint8_t decoded[1024];
    size_t n = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) continue; // spaces and line ends between the digits
        if (picture.highNibble < 0) {
            picture.highNibble = digit;
            continue;
        }
        decoded[n++] = static_cast<uint8_t>(picture.highNibble * 16 + digit);
        picture.highNibble = -1;
        if (n == sizeof decoded) {
            pictureData(decoded, n);
            n = 0;
        }
    }
    if (n > 0) pictureData(decoded, n);
}

void RtfReader::State::pictureBinary(uint64_t count) {
    if (picture.total == 0 && picture.chunk.empty() && !picture.begun) {
        if (count > options.maxPictureBytes) {
            warn(tokenOffset, true,
                 "a picture of " + std::to_string(count) + " bytes: more than " +
                     std::to_string(options.maxPictureBytes) + ", dropped");
            picture.cut = true;
            if (input->skipRaw(count) < count)
                warn(tokenOffset, false, "\\bin runs past the end of the input");
            return;
        }
        picture.knownLength = static_cast<uint32_t>(count);
    }
    uint8_t buffer[4096];
    uint64_t left = count;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer));
        const size_t got = input->readRaw(buffer, want);
        pictureData(buffer, got);
        left -= got;
        if (got < want) {
            warn(tokenOffset, true, "\\bin runs past the end of the input: the picture is cut short");
            break;
        }
    }
}

void RtfReader::State::endPicture() {
    if (!picture.active) return;
    if (picture.cut) {
        // Chunks already put cannot be taken back: the end says the
        // picture is incomplete (b = 1) so a writer drops it.
        if (picture.begun) {
            const uint64_t put = picture.total - picture.chunk.size();
            picture.chunk.clear();
            out.putEvent(cv::kEventPictureEnd, 0, static_cast<int32_t>(std::min<uint64_t>(put, 0x7FFFFFFF)), 1);
        }
    } else {
        flushPictureChunk();
        if (startPictureOutput())
            out.putEvent(cv::kEventPictureEnd, 0, static_cast<int32_t>(std::min<uint64_t>(picture.total, 0x7FFFFFFF)), 0);
    }
    picture.active = false;
    if (shapeDepth != 0 && shapeResultDepth == 0) shapePictureSeen = true; // from the instructions
    if (!picture.chunk.empty()) picture.chunk.clear();
}

} // namespace qvsdm::rtf
