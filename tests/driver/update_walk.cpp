/*
 * Drives one run of the updater window by window and judges it against a fixed script. Each turn
 * of the loop takes the next event, reports it, saves a picture if asked to, decides which prompt
 * may come at this point and sends the matching answer. Two flags carry the progress: the confirm
 * question was seen, and the closing notice was seen. They rule out repeated or misplaced prompts
 * and, at exit, tell whether the run got as far as it should.
 */
#include "tests/driver/update_walk.h"

#include <optional>

#include "tests/driver/expected_prompts.h"
#include "tests/driver/png_file.h"
#include "tests/driver/window_capture.h"
#include "tests/driver/wine_path.h"

namespace kiv::e2e {

namespace {

// A picture that cannot be taken or written is only reported; it does not change the walk's
// result.
void saveScreen(const Screen& screen, const std::wstring& picture, const WalkReport& say) {
    const std::optional<RgbImage> image = captureWindow(screen.window);
    if (image && writePng(picture, *image)) {
        say(L"  saved " + picture);
    } else {
        say(L"  could not save " + picture);
    }
}

// For walks that stop before the program's exit was seen, so `ended` stays false.
WalkResult failed(std::wstring problem) { return {false, false, std::move(problem)}; }

}  // namespace

std::wstring screenLine(size_t index, const Screen& screen) {
    return L"Prompt " + std::to_wstring(index) + L": " + (screen.isPrompt() ? L"" : L"(not a prompt) ") +
           describe(screen);
}

WalkResult walkUpdate(ProgramRun& run, const UpdateWalk& walk, const WalkReport& say) {
    size_t index = 0;
    bool confirmed = false;
    bool completed = false;
    for (;;) {
        const Event event = run.next();
        if (event.kind == Event::Kind::TimedOut) {
            say(L"Timed out: " + event.detail);
            return failed(L"timed out: " + event.detail);
        }
        if (event.kind == Event::Kind::Exited) {
            // Signed, so that an exit code of 0xFFFFFFFF reads as -1, the code expected of a run
            // that installs nothing.
            const LONG code = static_cast<LONG>(event.exitCode);
            say(L"Exit code: " + std::to_wstring(code));
            const LONG expected = walk.install && !walk.again ? 0 : -1;
            const std::wstring after = walk.again     ? L" after the already-updated notice"
                                       : walk.install ? L" after the completion notice"
                                                      : L" after the confirm question";
            // The right code must also come after the right prompt: with `again` the notice,
            // otherwise the question and, when installing, the completion notice.
            const bool asExpected = walk.again ? code == expected && completed
                                               : code == expected && confirmed && (!walk.install || completed);
            if (!asExpected) {
                say(L"Unexpected: the run should end with " + std::to_wstring(expected) + after);
                return {false, true,
                        L"the run ended with exit code " + std::to_wstring(code) + L"; it should end with " +
                            std::to_wstring(expected) + after};
            }
            return {true, true, L""};
        }

        const Screen& screen = event.screen;
        say(screenLine(++index, screen));
        if (!walk.screens.empty()) {
            saveScreen(screen, walk.screens + L"\\prompt " + std::to_wstring(index) + L".png", say);
        }

        std::wstring error;
        if (screen.isErrorBox()) {
            say(L"Unexpected error box; dismissing it");
            run.answer(screen, Answer::Ok, error);
            return failed(L"an error box at prompt " + std::to_wstring(index) + L": \"" + showControls(screen.text) +
                          L"\"");
        }
        Answer answer = Answer::Ok;
        bool expected = screen.isPrompt();
        if (index == 1) {
            expected = expected && screen.text == welcomeText;
        } else if (screen.text == closeProductText) {
            // Allowed only right after the welcome; the answer stays OK.
            expected = expected && index == 2;
        } else if (walk.again) {
            // `completed` is tested before it is set, so a second notice is unexpected.
            expected = expected && !completed && screen.text == alreadyUpdatedText(walk.folder);
            completed = true;
            answer = Answer::Cancel;
        } else if (screen.text == confirmText(walk.folder) && !confirmed) {
            confirmed = true;
            answer = walk.install ? Answer::Ok : Answer::Cancel;
        } else {
            // A confirm question shown a second time lands here too and fails the text comparison.
            // After a Cancel at the question `walk.install` is false, so any further window is
            // unexpected.
            expected = expected && confirmed && walk.install && !completed && screen.text == completedText;
            completed = true;
            answer = Answer::Cancel;
        }
        if (!expected) {
            say(L"Unexpected prompt here; closing it");
            // The walk fails whatever becomes of this answer, so its error is not used.
            run.answer(screen, Answer::Escape, error);
            return failed(L"unexpected at prompt " + std::to_wstring(index) + L": " + describe(screen));
        }
        const ButtonState& button = answer == Answer::Ok ? screen.ok : screen.cancel;
        say(std::wstring(L"  answer: ") + answerName(answer) + L" (\"" + button.caption + L"\")");
        if (!run.answer(screen, answer, error)) {
            say(L"Could not answer: " + error);
            return failed(L"could not answer prompt " + std::to_wstring(index) + L": " + error);
        }
    }
}

}  // namespace kiv::e2e
