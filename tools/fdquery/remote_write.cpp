/*
 * Encodes a run's metrics as a Prometheus remote-write body, a protobuf message compressed with
 * snappy, and judges a receiver's statuses and refusal texts. remoteWriteFormat binds these
 * functions and the content headers into the one object through which a push uses them. Each
 * metric sample becomes a series of its own with a single value, and all share one timestamp.
 */
#include "fdquery/remote_write.h"

#include "remote_write.pb-c.h"

#include <QString>
#include <algorithm>
#include <array>
#include <snappy.h>
#include <utility>
#include <vector>

namespace fdquery {

namespace {

/// Valid UTF-8: a receiver refuses a request with a label that is not.
std::string validUtf8(const std::string& text) {
    // Plain ASCII is valid UTF-8 already and skips the round trip through QString, which puts
    // U+FFFD in place of bytes it cannot decode.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    return ascii ? text
                 : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                       .toUtf8()
                       .toStdString();
}

/// One series' labels, sorted by name, as the protocol wants them.
std::vector<std::pair<std::string, std::string>> seriesLabels(const fd::MetricSample& sample,
                                                              const ShopLabels& shop) {
    std::vector<std::pair<std::string, std::string>> labels;
    labels.reserve(sample.labels.size() + 3);
    labels.emplace_back("__name__", std::string(sample.family));
    labels.emplace_back("instance", validUtf8(shop.instance));
    labels.emplace_back("job", shop.job);
    for (const fd::MetricLabel& label : sample.labels) {
        // Prometheus treats an empty label as an absent one, so it is left out.
        if (!label.value.empty()) {
            labels.emplace_back(std::string(label.name), validUtf8(label.value));
        }
    }
    // The sort is by bytes and covers the fixed labels too: a sample label "bus" lands between
    // "__name__" and "instance".
    std::sort(labels.begin(), labels.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return labels;
}

// The format holds only a span of this array, so it needs static storage.
constexpr std::array<ContentHeader, 3> kHeaders = {{
    {"Content-Type", "application/x-protobuf"},
    {"Content-Encoding", "snappy"},
    {"X-Prometheus-Remote-Write-Version", "0.1.0"},
}};

} // namespace

// One static object, so its address stays the same and requests can keep a pointer to it.
const PushFormat& remoteWriteFormat() {
    static const PushFormat format{"remote write 1.0", "",           kHeaders,
                                   remoteWriteBody,    kindOfStatus, refusedForTime};
    return format;
}

Attempt::Kind kindOfStatus(int status) {
    if (status >= 200 && status < 300) {
        return Attempt::Kind::Sent;
    }
    if (status >= 500 || status == 429 || status == 408) {
        // 429 and 408 always end as Retry here; only a status of 600 or more fails the test.
        return status < 600 ? Attempt::Kind::Retry : Attempt::Kind::Failed;
    }
    if (status == 401 || status == 403) {
        return Attempt::Kind::AuthRefused;
    }
    if (status == 400 || status == 422) {
        return Attempt::Kind::Refused;
    }
    // What is left of the 4xx, such as 404 or 413, points to the set-up; a 3xx or anything below
    // 200 is Failed.
    return status >= 400 ? Attempt::Kind::WrongSetUp : Attempt::Kind::Failed;
}

bool refusedForTime(std::string_view reason) {
    const QString text =
        QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())).toLower();
    // The reason was put in lower case above, so "Out of order sample" matches as well, wherever
    // it stands in the text.
    return text.contains(QLatin1String("out of bounds")) ||
           text.contains(QLatin1String("too old")) || text.contains(QLatin1String("out of order"));
}

std::string remoteWriteBody(const RunMetrics& metrics, const ShopLabels& shop,
                            std::int64_t timestampMs) {
    const std::size_t count = metrics.samples.size();
    // The texts, then the protobuf-c messages that point into them.
    std::vector<std::vector<std::pair<std::string, std::string>>> texts;
    texts.reserve(count);
    std::size_t labelCount = 0;
    for (const fd::MetricSample& sample : metrics.samples) {
        texts.push_back(seriesLabels(sample, shop));
        labelCount += texts.back().size();
    }
    // The messages point into texts and into one another, so every vector gets its full size here
    // and must neither grow nor go away before the packing is done.
    std::vector<Remotewrite__Label> labels(labelCount);
    std::vector<Remotewrite__Label*> labelPointers(labelCount);
    std::vector<Remotewrite__Sample> samples(count);
    std::vector<Remotewrite__Sample*> samplePointers(count);
    std::vector<Remotewrite__TimeSeries> series(count);
    std::vector<Remotewrite__TimeSeries*> seriesPointers(count);
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Remotewrite__TimeSeries& one = series[i];
        remotewrite__time_series__init(&one);
        one.n_labels = texts[i].size();
        // All series share one flat array of label pointers, and next is where this one's part
        // begins. With 4 labels in the first series and 5 in the second, they start at 0 and 4,
        // and labelCount is 9.
        one.labels = labelPointers.data() + next;
        for (auto& [name, value] : texts[i]) {
            Remotewrite__Label& label = labels[next];
            remotewrite__label__init(&label);
            label.name = name.data();
            label.value = value.data();
            labelPointers[next++] = &label;
        }
        remotewrite__sample__init(&samples[i]);
        samples[i].value = metrics.samples[i].value;
        samples[i].timestamp = timestampMs;
        samplePointers[i] = &samples[i];
        one.n_samples = 1;
        one.samples = &samplePointers[i];
        seriesPointers[i] = &one;
    }
    Remotewrite__WriteRequest request;
    remotewrite__write_request__init(&request);
    request.n_timeseries = count;
    request.timeseries = seriesPointers.data();

    // The packing writes without checking for room, so the buffer is sized first, and the message
    // must not change between the two calls.
    std::string packed(remotewrite__write_request__get_packed_size(&request), '\0');
    remotewrite__write_request__pack(&request, reinterpret_cast<std::uint8_t*>(packed.data()));
    std::string body;
    // This is snappy's plain block format, without stream framing, as remote write expects it.
    snappy::Compress(packed.data(), packed.size(), &body);
    return body;
}

} // namespace fdquery
