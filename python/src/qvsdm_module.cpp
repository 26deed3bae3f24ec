// The compiled half of the Python package: the conversion interface and the
// pass objects, as the package's Python code uses them.  Conversions run
// with the GIL released; a file object's reads take it back for each read.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert_api/conversion_api.h"
#include "qvsdm_pass.h"

namespace py = pybind11;
namespace api = qvsdm::api;

namespace {

// What a conversion gives Python: the result and, for a memory output,
// the bytes.
struct Converted {
    api::Result result;
    // Filled through a StringSink, so it stays empty when the output went to a file.
    std::string output;
    // Holds Python objects, so it may only be touched with the GIL held; convert fills it after
    // the conversion has ended, and only when records were asked for.
    std::vector<py::tuple> records; // (type, name, text, json, payload)
};

// The match is exact and case-sensitive: "HTML" raises ValueError just as an unknown word does.
// Both the option parser and batch_output_name go through here, so they accept the same three
// names.
api::OutputKind outputKindOf(const std::string &to) {
    if (to == "html") return api::OutputKind::Html;
    if (to == "text") return api::OutputKind::Text;
    if (to == "records") return api::OutputKind::Records;
    throw py::value_error("to must be \"html\", \"text\" or \"records\", not \"" + to + "\"");
}

// Starts from the defaults of api::Options and overwrites only what the dict names. An unknown
// name with a value raises TypeError, so a misspelt option is not silently dropped.
api::Options optionsOf(const py::dict &given) {
    api::Options options;
    for (const auto &[key, value] : given) {
        const std::string name = py::cast<std::string>(key);
        // None means "not given": the default stays. This must come before the casts below, which
        // would fail on None.
        if (value.is_none()) continue;
        if (name == "to") options.output = outputKindOf(py::cast<std::string>(value));
        else if (name == "font_map") options.fontMapPath = py::cast<std::string>(value);
        else if (name == "image_dir") options.imageDir = py::cast<std::string>(value);
        else if (name == "image_href") options.imageHref = py::cast<std::string>(value);
        else if (name == "title") options.title = py::cast<std::string>(value);
        else if (name == "max_picture_bytes") options.maxPictureBytes = py::cast<uint64_t>(value);
        else if (name == "max_expanded_bytes") options.maxExpandedBytes = py::cast<uint64_t>(value);
        else if (name == "max_warnings") options.maxWarnings = py::cast<size_t>(value);
        else if (name == "input") {
            // "auto" passes the test but assigns nothing, which leaves the input kind at its
            // default.
            const std::string kind = py::cast<std::string>(value);
            if (kind == "rtf") options.input = api::InputKind::Rtf;
            else if (kind == "docx") options.input = api::InputKind::Docx;
            else if (kind != "auto")
                throw py::value_error("input must be \"auto\", \"rtf\" or \"docx\", not \"" +
                                      kind + "\"");
        } else {
            throw py::type_error("unknown option " + name);
        }
    }
    return options;
}

// A Python file object's read(), with the GIL taken for each read.
class PythonSource final : public qvsdm::io::ByteSource {
public:
    // Looks up the bound read method once; an object without one raises here, while the GIL is
    // still held and before any conversion starts.
    explicit PythonSource(py::object file) : read_(file.attr("read")) {}
    // Returns the number of bytes copied, 0 at the end of the input or -1 on failure. The reason
    // for a failure stays in error_, because the return value has no room for it.
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        // Taken outside the try, so the catch block still holds the GIL when it asks the Python
        // exception for its text, and the Python objects inside are released before the lock is.
        py::gil_scoped_acquire gil;
        try {
            py::object chunk = read_(buffer.size());
            if (chunk.is_none()) return 0;
            std::string_view bytes;
            std::string held;
            if (py::isinstance<py::bytes>(chunk)) {
                held = py::cast<std::string>(chunk);
            } else {
                held = py::cast<std::string>(py::bytes(chunk));
            }
            bytes = held;
            // The engine's buffer holds just buffer.size() bytes, so a longer chunk would make the
            // memcpy write past its end. Asked for 4096 and given 5000, the read fails and copies
            // nothing.
            if (bytes.size() > buffer.size()) {
                error_ = "the file object's read() gave more bytes than asked for";
                return -1;
            }
            std::memcpy(buffer.data(), bytes.data(), bytes.size());
            return static_cast<std::ptrdiff_t>(bytes.size());
        } catch (py::error_already_set &error) {
            error_ = error.what();
            return -1;
        }
    }
    const std::string &error() const { return error_; }

private:
    py::object read_;
    std::string error_;
};

using qvsdm::io::StringSink;

// source: str (a path), bytes-like, or a file object; output_path: None for
// memory output.
Converted convert(py::object source, const std::string &kind, std::optional<std::string> outputPath,
                  const py::dict &given, bool wantRecords) {
    // Parsed first, with the GIL held: a bad option raises before the source is read or an output
    // is created.
    const api::Options options = optionsOf(given);
    Converted converted;
    std::optional<std::string> path;
    std::string bytes;
    std::unique_ptr<PythonSource> file;
    if (kind == "path") {
        path = py::cast<std::string>(source);
    } else if (kind == "bytes") {
        py::buffer buffer = source;
        const py::buffer_info info = buffer.request();
        // Copied, because the conversion runs without the GIL and must not depend on memory that
        // Python code could change meanwhile. The size counts bytes, not items: 3 items of 4 bytes
        // give 12.
        bytes.assign(static_cast<const char *>(info.ptr), static_cast<size_t>(info.size * info.itemsize));
    } else {
        // Any kind other than "path" and "bytes" is taken as a file object.
        file = std::make_unique<PythonSource>(source);
    }

    // Plain C++ copies of the records: they are collected without the GIL, when no Python tuple
    // may be built, and turned into tuples further down.
    std::vector<std::tuple<int16_t, std::string>> raw;
    {
        // Until this block ends no Python object may be used here; PythonSource takes the lock
        // back by itself for each read.
        py::gil_scoped_release released;
        std::optional<qvsdm::io::MemorySource> memory;
        // Null for a path, and then never dereferenced: the branches below test path before they
        // use input.
        qvsdm::io::ByteSource *input = file.get();
        if (!path && !file) {
            // A view of bytes, not a copy; bytes is declared outside this block and so outlives
            // it.
            memory.emplace(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                    bytes.size()));
            input = &*memory;
        }
        // Records take precedence: when they are wanted, outputPath is not looked at and no output
        // file is written.
        if (wantRecords) {
            const api::RecordCallback collect = [&raw](int16_t type, std::span<const uint8_t> payload) {
                raw.emplace_back(type, std::string(reinterpret_cast<const char *>(payload.data()),
                                                   payload.size()));
                return true;
            };
            if (path) {
                // A path's records: through a file source of its own.
                std::unique_ptr<std::FILE, int (*)(std::FILE *)> opened(std::fopen(path->c_str(), "rb"),
                                                                         &std::fclose);
                // A path that cannot be opened is handed to the path conversion, whose result then
                // reports on it like that of any other path.
                if (!opened) {
                    StringSink ignored(converted.output);
                    converted.result = api::convert(*path, ignored, options);
                } else {
                    // The handle belongs to opened, which is declared earlier and so closes the
                    // file only after fileSource is gone.
                    qvsdm::io::FileSource fileSource(opened.get());
                    converted.result = api::convertToRecords(fileSource, collect, options);
                }
            } else {
                converted.result = api::convertToRecords(*input, collect, options);
            }
        } else if (outputPath) {
            converted.result = path ? api::convertFile(*path, *outputPath, options)
                                    : api::convertToFile(*input, *outputPath, options);
        } else {
            StringSink sink(converted.output);
            converted.result = path ? api::convert(*path, sink, options)
                                    : api::convert(*input, sink, options);
        }
    }
    // The engine knows only that a read failed; the text kept by PythonSource, such as the Python
    // exception's own message, tells the caller why. Other statuses keep the engine's message.
    if (file && !file->error().empty() && converted.result.status == api::Status::ReadFailed)
        converted.result.message = file->error();
    // The GIL is held again here, as building tuples and bytes requires.
    for (const auto &[type, payload] : raw) {
        const api::DescribedRecord described = api::describeRecord(
            type, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(payload.data()), payload.size()));
        converted.records.push_back(py::make_tuple(type, described.name, described.text,
                                                   described.json, py::bytes(payload)));
    }
    return converted;
}

// Gives the status both as a number and as a name, and each warning as a tuple (offset, lost
// content, message). The "convert" binding adds "output" and "record_list" to this dict.
py::dict resultDict(const Converted &converted) {
    const api::Result &result = converted.result;
    py::list warnings;
    for (const api::Warning &warning : result.warnings)
        warnings.append(py::make_tuple(warning.offset, warning.lostContent, warning.message));
    py::dict dict;
    dict["status"] = static_cast<int>(result.status);
    dict["status_name"] = std::string(api::statusName(result.status));
    dict["message"] = result.message;
    dict["offset"] = result.offset;
    dict["engine_status"] = result.engineStatus;
    dict["warnings"] = warnings;
    dict["warning_count"] = result.warningCount;
    dict["lost_content"] = result.lostContent;
    dict["records"] = result.records;
    dict["input_bytes"] = result.inputBytes;
    return dict;
}

// One pass object for Python hosts of their own.
class Pass {
public:
    // The unique_ptr owns the pass and frees it through sdmPassDestroy, which also closes an open
    // one, so dropping the Python object is enough to clean up. A null pass becomes MemoryError in
    // Python.
    Pass() : pass_(sdmPassCreate(), &sdmPassDestroy) {
        if (!pass_) throw std::bad_alloc();
    }
    int open(const std::string &fontMap, int optionFlags, int fontResolverValue) {
        // Zeroed whole, so the path copied in below is followed by a zero byte without one being
        // written.
        SdOpenRecord record{};
        record.optionFlags = static_cast<decltype(record.optionFlags)>(optionFlags);
        record.fontResolverValue = static_cast<decltype(record.fontResolverValue)>(fontResolverValue);
        // Uses >= to keep room for that zero: a path of 127 bytes fits, one of 128 is refused.
        if (fontMap.size() >= sizeof record.fontMapPath)
            throw py::value_error("the font-map path is longer than the 127 bytes the engine takes");
        std::memcpy(record.fontMapPath, fontMap.data(), fontMap.size());
        return sdmPassOpen(live(), &record);
    }
    int close() { return sdmPassClose(live()); }
    // Ends the pass before Python frees the object. Later calls raise through live(), while a
    // second destroy does nothing.
    void destroy() { pass_.reset(); }
    int put(int type, std::optional<py::bytes> payload, std::optional<py::bytes> extra) {
        // Zero behind the payload, as a reader's buffers are.
        std::string payloadBytes = payload ? std::string(*payload) : std::string();
        // Both are copied because sdmPassPut takes writable pointers and Python bytes must not
        // change. None arrives as a null pointer, but empty bytes arrive as a pointer to 8 zero
        // bytes, so the two stay distinct.
        std::string extraBytes = extra ? std::string(*extra) : std::string();
        payloadBytes.resize(payloadBytes.size() + 8, '\0');
        extraBytes.resize(extraBytes.size() + 8, '\0');
        return sdmPassPut(live(), type, payload ? payloadBytes.data() : nullptr,
                          extra ? extraBytes.data() : nullptr);
    }
    py::tuple get(std::optional<py::function> refill, size_t capacity) {
        // Capped at 32767, the largest value the int16_t length can carry: a capacity of 40000
        // gives a buffer of 32767 bytes.
        std::vector<uint8_t> buffer(std::min<size_t>(capacity, 32767));
        // Goes in as the buffer's capacity and comes back as the record's length.
        int16_t length = static_cast<int16_t>(buffer.size());
        int16_t type = 0;
        // Lives on this stack frame, which is enough because the callback runs only inside the
        // sdmPassGet call. The GIL stays held throughout, so the callback can call Python
        // directly.
        Refill state{refill ? &*refill : nullptr, {}};
        const int16_t status = sdmPassGet(live(), buffer.data(), &length, &type,
                                          refill ? &Pass::refillCallback : nullptr, &state);
        // Checked before the status, so Python sees the exception its refill raised and not the
        // number the callback returned in its place.
        if (state.error) std::rethrow_exception(state.error);
        if (status != 0) return py::make_tuple(status, py::none(), py::none());
        return py::make_tuple(0, type,
                              py::bytes(reinterpret_cast<const char *>(buffer.data()),
                                        static_cast<size_t>(length)));
    }
    // arg1..arg3: writable buffers (bytearray) or None; the engine reads
    // and writes them in place.
    int query(int code, py::object arg1, py::object arg2, py::object arg3) {
        void *args[3] = {nullptr, nullptr, nullptr};
        // Keeps every buffer view open until the query has returned; a bytearray cannot be resized
        // while its view is held, so the pointers in args stay valid.
        std::vector<py::buffer_info> held;
        py::object given[3] = {arg1, arg2, arg3};
        for (int i = 0; i < 3; ++i) {
            if (given[i].is_none()) continue;
            py::buffer buffer = given[i];
            // Asks for a writable view, so read-only objects such as bytes raise here instead of
            // being written to.
            held.push_back(buffer.request(true));
            args[i] = held.back().ptr;
        }
        return sdmPassQuery(live(), code, args[0], args[1], args[2]);
    }

private:
    struct Refill {
        // Null when no refill was given; refillCallback is not passed to the engine then either.
        py::function *function;
        std::exception_ptr error;
    };
    // No exception may leave this function, since its caller is the engine behind a C interface.
    // Whatever is thrown, including a failed cast of a result that is not an int, is parked in the
    // state and rethrown by get.
    static int QVSDM_CALL refillCallback(void *userData, int a, int b, int c) {
        auto *state = static_cast<Refill *>(userData);
        try {
            return py::cast<int>((*state->function)(a, b, c));
        } catch (...) {
            state->error = std::current_exception();
            // Any nonzero status makes sdmPassGet stop and hand it back; this one only ends the
            // call, as get then raises the parked exception.
            return -30302;
        }
    }
    // Every call into the engine fetches the pass here, so use after destroy raises RuntimeError
    // in Python and no null pass reaches the engine.
    SdmPass *live() {
        if (!pass_) throw std::runtime_error("the pass was destroyed");
        return pass_.get();
    }
    std::unique_ptr<SdmPass, void (*)(SdmPass *)> pass_;
};

} // namespace

PYBIND11_MODULE(_qvsdm, module) {
    module.doc() = "The compiled part of qvsdm: conversions and pass objects.";
    module.def(
        "convert",
        [](py::object source, const std::string &kind, std::optional<std::string> outputPath,
           const py::dict &options, bool records) {
            Converted converted = convert(source, kind, outputPath, options, records);
            py::dict result = resultDict(converted);
            // Handed over as bytes, without decoding, whatever the output kind.
            result["output"] = py::bytes(converted.output);
            py::list list;
            for (auto &record : converted.records) list.append(record);
            result["record_list"] = list;
            return result;
        },
        py::arg("source"), py::arg("kind"), py::arg("output_path"), py::arg("options"),
        py::arg("records") = false);
    module.def(
        "batch_output_name",
        [](const std::string &path, const std::string &to) {
            // Reuses the option's own check, so a wrong "to" raises the same ValueError as in
            // convert.
            return api::batchOutputName(path, outputKindOf(to));
        },
        py::arg("path"), py::arg("to"));
    module.def("default_font_map", &api::defaultFontMapPath);
    module.def(
        "describe_record",
        [](int type, py::bytes payload) {
            const std::string bytes = payload;
            const api::DescribedRecord described = api::describeRecord(
                static_cast<int16_t>(type),
                std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
            return py::make_tuple(described.name, described.text, described.json);
        },
        py::arg("type"), py::arg("payload"));

    py::class_<Pass>(module, "_Pass")
        .def(py::init<>())
        .def("open", &Pass::open, py::arg("font_map"), py::arg("option_flags"),
             py::arg("font_resolver_value"))
        .def("close", &Pass::close)
        .def("destroy", &Pass::destroy)
        .def("put", &Pass::put, py::arg("type"), py::arg("payload") = py::none(),
             py::arg("extra") = py::none())
        .def("get", &Pass::get, py::arg("refill") = py::none(), py::arg("capacity") = 32767)
        .def("query", &Pass::query, py::arg("code"), py::arg("arg1") = py::none(),
             py::arg("arg2") = py::none(), py::arg("arg3") = py::none());
}
