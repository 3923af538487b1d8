// The measures a layout asks of a wrapped selectable label whose text just changed, for a short
// status text and a long one: TextLabel, and QLabel set up the same way as the figure it
// replaces, each beside one QTextLayout of the same text laid out at the width that measure
// ends at. Its own program: the labels need a QApplication (offscreen unless a platform is
// named). bench/report.sh runs it with KIV_BENCH=<build>/bin/kiv-label-bench.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QTextLayout>
#include <QTextOption>

#include <array>
#include <memory>
#include <string>

#include "bench/pairs.hpp"
#include "kiv_escrow_rehearsal/panel_support.hpp"

namespace {

using namespace kiv;

QString wordsOf(int length) {
  static const char* const kWords[] = {"escrow", "signer", "contract", "a",       "payout",
                                       "of",     "the",    "mediator", "funding", "key"};
  QString text;
  for (int i = 0; text.size() < length; ++i) {
    if (!text.isEmpty()) text += QLatin1Char(' ');
    text += QLatin1String(kWords[(i * 7) % 10]);
  }
  return text.left(length);
}

// Two texts of the same length taken in turn, so that every measure follows a change of text,
// as in a review that refreshes its lines.
std::array<QString, 2> textsOf(int length) {
  QString other = wordsOf(length);
  other[other.size() - 1] = QLatin1Char('z');
  return {wordsOf(length), other};
}

const std::array<QString, 2>& shortTexts() {
  static const std::array<QString, 2> texts = textsOf(27);
  return texts;
}

const std::array<QString, 2>& longTexts() {
  static const std::array<QString, 2> texts = textsOf(2400);
  return texts;
}

enum class Measure { Hint, Minimum, HeightFor480 };

// What a layout asks after the text changed; a minimum size hint also makes the preferred one.
int measure(const QLabel& label, Measure what) {
  switch (what) {
    case Measure::Hint:
      return label.sizeHint().height();
    case Measure::Minimum:
      return label.minimumSizeHint().width();
    case Measure::HeightFor480:
      return label.heightForWidth(480);
  }
  return 0;
}

std::unique_ptr<QLabel> labelFor(bool own) {
  std::unique_ptr<QLabel> label(own ? new panel::TextLabel : new QLabel);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void labelMeasure(benchmark::State& state, bool own, const std::array<QString, 2>& texts,
                  Measure what) {
  const std::unique_ptr<QLabel> label = labelFor(own);
  std::size_t turn = 0;
  for (auto _ : state) {
    label->setText(texts[turn++ % 2]);
    benchmark::DoNotOptimize(measure(*label, what));
  }
  state.counters["chars"] = double(texts[0].size());
}

// The width the measure ends at: the preferred width for the size hint, every word on its own
// line for the minimum, 480 for the height.
qreal widthFor(const std::array<QString, 2>& texts, Measure what) {
  switch (what) {
    case Measure::Hint: {
      const std::unique_ptr<QLabel> label = labelFor(false);
      label->setText(texts[0]);
      return label->sizeHint().width();
    }
    case Measure::Minimum:
      return 0;
    case Measure::HeightFor480:
      return 480;
  }
  return 0;
}

void rawLayout(benchmark::State& state, const std::array<QString, 2>& texts, Measure what) {
  const qreal width = widthFor(texts, what);
  const QFont font = QApplication::font();
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  std::size_t turn = 0;
  for (auto _ : state) {
    QTextLayout layout(texts[turn++ % 2], font);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, height));
      height += line.height();
    }
    layout.endLayout();
    benchmark::DoNotOptimize(height);
  }
  state.counters["chars"] = double(texts[0].size());
}

void registerAll() {
  struct Row {
    const char* name;
    Measure what;
    const char* width;
  };
  const Row rows[] = {
      {"size hint", Measure::Hint, "the preferred width QLabel gives"},
      {"minimum size hint", Measure::Minimum, "width 0, every word on its own line"},
      {"height for width 480", Measure::HeightFor480, "width 480"},
  };
  struct Length {
    const char* name;
    const std::array<QString, 2>* texts;
  };
  const Length lengths[] = {{"27 characters", &shortTexts()}, {"2 400 characters", &longTexts()}};
  for (const Length& length : lengths) {
    for (const Row& row : rows) {
      const std::array<QString, 2>& texts = *length.texts;
      const Measure what = row.what;
      const std::string reference =
          std::string("raw: one QTextLayout of the same text at ") + row.width;
      const auto raw = [&texts, what](benchmark::State& state) { rawLayout(state, texts, what); };
      for (const bool own : {true, false}) {
        const std::string name = std::string(own ? "TextLabel " : "QLabel ") + row.name + ", " +
                                 length.name + " after a new text";
        bench::pair(
            name,
            [&texts, what, own](benchmark::State& state) { labelMeasure(state, own, texts, what); },
            raw, reference);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
