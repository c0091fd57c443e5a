#!/usr/bin/env python3
"""Turns the raw results of one benchmark run into the figures, each a ratio beside its goal.

    report.py RESULTS_FOLDER

Reads file_digest.json, install.json, tool_decode.json, tool_memory.json, patch_size.json and releases.txt
from the folder, and, when the run had them (the sample product's run; a run on a maker's release trees
leaves out what does not depend on the release files), md5.json, updater_pe.json, link_map.json and the
NSIS installers in nsis/; prints the figures and writes results.md beside them.
"""

import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys


def load(folder, name):
    with open(os.path.join(folder, name)) as f:
        return json.load(f)


def load_if_run(folder, name):
    return load(folder, name) if os.path.exists(os.path.join(folder, name)) else None


MIB = 1024 * 1024


def peak_less_idle(memory, tool, library):
    """The median over the rounds of the tool's peak while decoding, less its idle peak, in bytes."""
    return 1024 * (median(memory["decode_kib"][tool][library]) - median(memory["idle_kib"][tool]))


def median(values):
    return statistics.median(values)


def spread(values):
    return "%.3f to %.3f" % (min(values), max(values))


# Known heavy members of the tool chain's archives, and how the updater can do without them.
RUNTIME_ADVICE = [
    ("cp-demangle", "the demangler, pulled in by the verbose terminate handler (vterminate.o): "
                    "install a terminate handler of our own or keep every path to std::terminate out"),
    ("vterminate", "the verbose terminate handler: replace it (std::set_terminate is not enough, "
                   "define __gnu_cxx::__verbose_terminate_handler) or build without exceptions"),
    ("eh_", "C++ exception support: -fno-exceptions and our own std::__throw_* hooks"),
    ("unwind-", "the unwinder (libgcc_eh): goes with the exception support"),
    ("emutls", "emulated TLS from thread_local: use a plain global on the one thread or TlsAlloc"),
    ("winpthread", "winpthread, for the posix thread model: avoid std::thread/mutex/thread_local, "
                   "or link with the win32-thread-model compiler"),
    ("libpthread.a", "winpthread, for the posix thread model: avoid std::thread/mutex/thread_local, "
                     "or link with the win32-thread-model compiler"),
    ("pformat", "MinGW's own printf (from snprintf/std::to_string with ANSI stdio): format by hand "
                "or use msvcrt's _snwprintf"),
    ("ios_init", "iostreams and with them the locale machinery: no <iostream> in the product"),
    ("locale", "the locale machinery (iostreams, std::to_string): no <iostream>, format by hand"),
    ("string-inst", "std::string members compiled into libstdc++: inline them (_GLIBCXX_ASSERTIONS or "
                    "extern-template off) so --gc-sections can drop what is unused"),
    ("functexcept", "std::__throw_* definitions that drag in the exception classes: define our own"),
    ("pseudo-reloc", "the run-time pseudo-relocator that crt2.o always links: only a custom entry "
                     "point (-nostartfiles) removes it"),
    ("pesect", "PE section helpers of the pseudo-relocator: go with it"),
    ("tlsthrd", "per-thread clean-up for TLS callbacks: goes with crt2.o's TLS support"),
    ("merr", "the maths-error hook crt2.o installs: goes with crt2.o"),
]


def advice_for(member):
    text = member["archive"] + " " + member["member"]
    for key, advice in RUNTIME_ADVICE:
        if key in text:
            return advice
    return ""


def short_reference(text):
    """A link map's 'file (symbol)' with every path cut to its last part."""
    return re.sub(r"(?:\S*/)([^/\s]+)", r"\1", text)


def git_state(root):
    try:
        commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, check=True).stdout.strip()
        return commit + (" with uncommitted changes" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


# The parts of the install stage beyond its floor that the benchmark times one by one: the click in
# the stage's own turn, the rest in each floor turn on the same files, outside the floor's time.
EXTRA_PARTS = (
    ("click_seconds", "the click, until the confirm question is gone"),
    ("extra_workspace_seconds", "the workspace made, the tool, both patches and the five page files written "
                                "into it and each checked by its digest"),
    ("extra_switching_seconds", "the seven targets held for themselves, switched in by two renames each, "
                                "flushed once more with their folders"),
    ("extra_journal_seconds", "the journal written, renamed to committed and deleted, each step flushed"),
    ("extra_removing_kept_seconds", "the seven replaced (kept) files deleted"),
    ("extra_removing_workspace_seconds", "the workspace's files (the rebuilt libraries too) deleted and it removed"),
)
ALL_PARTS = tuple(key for key, _ in EXTRA_PARTS)
# The goal: the stage at most this many times its floor.
GOAL = 1.10


def per_round(install, keys):
    """Per round: (floor + the parts named) / floor."""
    floors = install["floor_seconds"]
    return [(f + sum(install[k][n] for k in keys)) / f for n, f in enumerate(floors)]


def remainder(install):
    """The median over the rounds of the stage's time beyond the floor and every part timed."""
    return median([stage - f - sum(install[k][n] for k in ALL_PARTS)
                   for n, (stage, f) in enumerate(zip(install["install_stage_seconds"], install["floor_seconds"]))])


def main():
    folder = sys.argv[1]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    md5 = load_if_run(folder, "md5.json")
    digest = load(folder, "file_digest.json")
    install = load(folder, "install.json")
    pe = load_if_run(folder, "updater_pe.json")
    tool = load(folder, "tool_decode.json")
    memory = load(folder, "tool_memory.json")
    patch_size = load(folder, "patch_size.json")
    linkmap = load_if_run(folder, "link_map.json")
    with open(os.path.join(folder, "releases.txt")) as f:
        releases = f.read().strip()
    if pe:
        nsis_folder = os.path.join(folder, "nsis")
        installers = sorted((os.path.getsize(os.path.join(nsis_folder, n)), n) for n in os.listdir(nsis_folder)
                            if n.endswith(".exe"))
        anchor_size, anchor_name = installers[0]

    figures = []  # (figure, ratio, goal text, met or None, spread)
    for size in md5["sizes"] if md5 else []:
        ratio = median(size["ratio"])
        figures.append(("MD5 engine, %s buffers: ours / OpenSSL throughput" % size["name"], ratio, ">= 0.95",
                        ratio >= 0.95, spread(size["ratio"])))
    ratio = median(digest["ratio_file_to_whole"])
    figures.append(("fileDigest (1 KiB reads) / engine from memory, time, on a %.1f MB library"
                    % (digest["bytes"] / 1e6), ratio, "none set (shows the reads' cost)",
                    None, spread(digest["ratio_file_to_whole"])))
    ratio = median(install["ratio"])
    figures.append(("Install stage (click to clean-up done) / floor (decodes, digests, flushed writes), time", ratio,
                    "<= %.2f" % GOAL, ratio <= GOAL, spread(install["ratio"])))
    ratio = median(install["old_ratio"])
    figures.append(("Install stage / the old floor (decodes, 7 plain copies), same rounds, time", ratio,
                    "none set (the earlier definition)", None, spread(install["old_ratio"])))
    ratio = median(install["to_notice_ratio"])
    figures.append(("Click to completion notice shown / floor, time", ratio, "none set (adds one prompt)", None,
                    spread(install["to_notice_ratio"])))
    if pe:
        ratio = pe["outside_payload_bytes"] / anchor_size
        figures.append(("updater.exe outside the payload / smallest NSIS installer", ratio, "<= 1.0", ratio <= 1.0,
                        "%d / %d bytes" % (pe["outside_payload_bytes"], anchor_size)))

    ratio = median(tool["large_ratio"])
    figures.append(("Delta tool on our run-time / on the C run-time DLL, decoding a 64 MiB patch, time", ratio,
                    "<= 1.05", ratio <= 1.05, spread(tool["large_ratio"])))
    ratio = median(tool["ratio"])
    figures.append(("Delta tool on our run-time / on the C run-time DLL, decoding both patches, time", ratio,
                    "none set (mostly process start)", None, spread(tool["ratio"])))
    for library, sizes in memory["libraries"].items():
        peak = peak_less_idle(memory, "ours", library)
        figures.append(("Delta tool's peak memory decoding %s's patch, less its idle peak / the 1.1 library's size"
                        % library, peak / sizes["1.1"], "none set", None,
                        "%.1f MiB; library %.1f MiB (1.0), %.1f MiB (1.1)"
                        % (peak / MIB, sizes["1.0"] / MIB, sizes["1.1"] / MIB)))
    sizes_by = {label: sum(setting["bytes"].values()) for label, setting in patch_size["settings"].items()}
    ours_bytes, best_bytes, form_bytes = sizes_by["ours"], sizes_by["tool_best"], sizes_by["form_only"]
    ratio = ours_bytes / best_bytes
    figures.append(("Both patches' bytes: our encoder / the tool's own at -9, in the same form", ratio,
                    "<= 0.88 (stretch 0.85)", ratio <= 0.88, "%d / %d bytes" % (ours_bytes, best_bytes)))
    for library, sizes in patch_size["libraries"].items():
        name = sizes["patch"]
        ratio = patch_size["settings"]["ours"]["bytes"][name] / patch_size["settings"]["tool_best"]["bytes"][name]
        figures.append(("%s: our encoder / the tool's own at -9" % name, ratio, "<= 0.88 (stretch 0.85)",
                        ratio <= 0.88, "%.1f s, %.0f MiB peak" % (patch_size["settings"]["ours"]["encode_seconds"][name],
                                                                 patch_size["settings"]["ours"]["peak_kib"][name] / 1024)))
    figures.append(("Both patches' bytes: the tool at -9 / the tool's defaults within the form",
                    best_bytes / form_bytes, "none set", None, "%d / %d bytes" % (best_bytes, form_bytes)))

    width = max(len(f[0]) for f in figures)
    print()
    print("%-*s  %7s  %-34s %s" % (width, "figure", "ratio", "goal", ""))
    for name, ratio, goal, met, _ in figures:
        verdict = "" if met is None else ("met" if met else "MISSED")
        print("%-*s  %7.3f  %-34s %s" % (width, name, ratio, goal, verdict))
    if pe:
        print("payload: %d bytes in %d blobs; updater.exe %d bytes" % (pe["payload_bytes"], pe["payload_blobs"],
                                                                    pe["file_size"]))

    out = []
    w = out.append
    w("# Benchmark results")
    w("")
    w("Run %s on %s (%d processors, load average %.1f at the end), tree %s, release files: %s. Every ratio is "
      "measured side by side in the same run; each timed one is the median of the per-round ratios, with the "
      "range over the rounds."
      % (datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), cpu_model(), len(os.sched_getaffinity(0)),
         os.getloadavg()[0], git_state(root), releases))
    if not md5:
        w("")
        w("Release files given: only the figures that depend on them were run (no MD5 engine, no size).")
    w("")
    w("| figure | ratio | goal | | range |")
    w("|---|---|---|---|---|")
    for name, ratio, goal, met, rng in figures:
        verdict = "" if met is None else ("met" if met else "**missed**")
        w("| %s | %.3f | %s | %s | %s |" % (name, ratio, goal, verdict, rng))
    w("")

    if md5:
        w("## 1. MD5 engine against OpenSSL")
        w("")
        w("Both built natively with the host compiler at -O2 from digest/md5.cpp and OpenSSL's libcrypto; "
          "whole-buffer digests (init, one update, finish), turns alternating ours-first and OpenSSL-first, "
          "timed in thread CPU time.")
        w("")
        w("| buffer | digests per turn | ours MB/s | OpenSSL MB/s | ratio | rounds |")
        w("|---|---|---|---|---|---|")
        for size in md5["sizes"]:
            w("| %s | %d | %.0f | %.0f | %.3f | %d |" % (size["name"], size["digests_per_turn"], median(size["ours_MBps"]),
                                                       median(size["openssl_MBps"]), median(size["ratio"]),
                                                       len(size["ratio"])))
        w("")
        w("The engine's compression function as compiled is in md5_transform.s beside this file.")
        w("")

    w("## 2. fileDigest against the engine fed from memory (under Wine)")
    w("")
    w("The same kiv_digest library as the updater's, on a %d-byte library; the in-memory forms digest "
      "the bytes read beforehand, in one update and in 1 KiB updates." % digest["bytes"])
    w("")
    w("| form | median ms | MB/s |")
    w("|---|---|---|")
    for key, label in (("fileDigest", "fileDigest (1 KiB ReadFile calls)"), ("memory_whole", "memory, one update"),
                       ("memory_1KiB", "memory, 1 KiB updates")):
        seconds = median(digest[key + "_seconds"])
        w("| %s | %.2f | %.0f |" % (label, seconds * 1e3, digest["bytes"] / seconds / 1e6))
    w("")
    w("fileDigest / memory (one update): %.3f; fileDigest / memory (1 KiB updates): %.3f, i.e. the reads "
      "themselves." % (median(digest["ratio_file_to_whole"]), median(digest["ratio_file_to_1KiB"])))
    w("")

    w("## 3. Install stage against its floor (under Wine)")
    w("")
    w("Install stage: a whole updater run driven through its windows, timed from clicking \"Install\" until "
      "the system reports the workspace removed from the folder it was made in (the Windows folder's Temp "
      "under Wine) and the committed mark removed from the installation folder, the journal gone too (the "
      "stage removes the mark last): each moment is taken when the change is reported, and neither folder is "
      "ever listed or polled, so nothing else that lies there counts. The time until the completion notice is on the "
      "screen (looked for every millisecond) is given beside it. Floor: what the design must do, the same "
      "xdelta3.exe decoding both patches, started the same way, both rebuilt libraries checked by their "
      "digests in 1 KiB reads, and the seven new files (two libraries, five page files) written into an "
      "installation beside their targets in 1 MiB chunks, each flushed to disk. The old floor, in the same "
      "turn on a second installation: the same two decodes and seven plain CopyFileW, neither checked nor "
      "flushed. All checked against the 1.1 tree.")
    w("")
    w("| | median ms | range ms |")
    w("|---|---|---|")
    for key, label in (("install_stage_seconds", "install stage, click to clean-up done"),
                       ("workspace_gone_seconds", "of the stage: click until the workspace is gone"),
                       ("to_notice_seconds", "click to completion notice shown"), ("floor_seconds", "floor"),
                       ("floor_decoding_seconds", "of the floor: the two decodes"),
                       ("floor_digests_seconds", "of the floor: both digests (1 KiB reads)"),
                       ("floor_writes_seconds", "of the floor: the seven files written and flushed"),
                       ("old_floor_seconds", "old floor: the decodes and seven plain copies"),
                       ("old_floor_copies_seconds", "of the old floor: the copies"),
                       ("click_seconds", "of the stage: click until the question is gone"),
                       ("welcome_to_confirm_seconds", "for comparison: welcome answered until the confirm "
                                                      "question shows (locate stage and one prompt)"),
                       ("whole_run_seconds", "whole updater run, start to exit")):
        values = install[key]
        w("| %s | %.0f | %.0f to %.0f |" % (label, median(values) * 1e3, min(values) * 1e3, max(values) * 1e3))
    w("")
    w("Per-round ratios: %s" % ", ".join("%.3f" % r for r in install["ratio"]))
    w("")
    w("Per-round ratios to the old floor: %s" % ", ".join("%.3f" % r for r in install["old_ratio"]))
    w("")
    w("Where the stage's time beyond the floor goes. Each part but the click was done and timed in every "
      "floor turn on the same files, outside the floor's own time; the click is from the stage's turn; "
      "the rest is what remains of the stage's time beyond the floor and those parts.")
    w("")
    w("| part | median ms | share of the floor |")
    w("|---|---|---|")
    floor = median(install["floor_seconds"])
    for key, label in EXTRA_PARTS:
        value = median(install[key])
        w("| %s | %.1f | %.1f%% |" % (label, value * 1e3, 100 * value / floor))
    w("| the rest (see below) | %.1f | %.1f%% |" % (remainder(install) * 1e3, 100 * remainder(install) / floor))
    w("")
    w("Of the switch, flushing each file once more and then the folders: %.1f ms; of the kept files' deletion, "
      "the folders' flushes: %.1f ms."
      % (median(install["extra_switch_flushes_seconds"]) * 1e3, median(install["extra_kept_flushes_seconds"]) * 1e3))
    w("")
    w("Of the workspace's blobs, their digests (1 KiB reads through the held handles): %.1f ms; of the workspace's "
      "removal, deleting the two rebuilt libraries: %.1f ms."
      % (median(install["extra_blob_checks_seconds"]) * 1e3, median(install["extra_removing_rebuilt_seconds"]) * 1e3))
    w("")
    w("The rest is what the parts above leave out: the check for an interrupted update, the installation's "
      "folders opened, the blobs read from the updater's resources, the tool started from the workspace, and "
      "the decodes running slower or faster in the updater's turn than in the floor's (another moment of a "
      "shared machine).")
    w("")
    w("The floor plus every part timed, per round: median %.3f of the floor." % median(per_round(install, ALL_PARTS)))
    w("")

    if pe:
        w("## 4. Size")
        w("")
        w("updater.exe: %d bytes; payload (FILEDATA resources) %d bytes in %d blobs; outside the payload %d bytes. "
          "Smallest NSIS installer (one message box, admin rights): %d bytes (%s)."
          % (pe["file_size"], pe["payload_bytes"], pe["payload_blobs"], pe["outside_payload_bytes"], anchor_size,
             anchor_name))
        w("")
        w("NSIS installers built: " + ", ".join("%s %d" % (n, s) for s, n in installers))
        w("")
        w("### Sections of updater.exe (bytes in the file)")
        w("")
        w("| section | bytes |")
        w("|---|---|")
        w("| headers | %d |" % pe["headers_size"])
        for section in pe["sections"]:
            if section["file_size"]:
                w("| %s | %d |" % (section["name"], section["file_size"]))
        if pe["after_sections_bytes"]:
            w("| after the last section (symbols) | %d |" % pe["after_sections_bytes"])
        w("")
        other = [r for r in pe["resources"] if r["type"] != "FILEDATA"]
        w("Resources other than the payload: " + ", ".join("%s %s %d" % (r["type"], r["name"], r["size"]) for r in other)
          + " (%d bytes)." % sum(r["size"] for r in other))
        w("")
        w("### Where the linked bytes come from (link map of the same link)")
        w("")
        with open(os.path.join(folder, "map_check.txt")) as f:
            w("The link with a map: %s." % f.read().strip())
        w("")
        w("| origin | bytes | by section |")
        w("|---|---|---|")
        for origin, total in sorted(linkmap["by_origin"].items(), key=lambda e: -e[1]):
            sections = linkmap["by_origin_and_section"][origin]
            w("| %s | %d | %s |" % (origin, total, ", ".join("%s %d" % kv for kv in sorted(sections.items()))))
        w("")
        w("Tool chain archives:")
        w("")
        w("| archive | bytes |")
        w("|---|---|")
        for entry in linkmap["by_archive"]:
            if entry["origin"] == "toolchain":
                w("| %s | %d |" % (entry["archive"], entry["bytes"]))
        w("")
        w("Largest tool chain members, what pulled each in, and how to do without it:")
        w("")
        w("| member | bytes | pulled in by | what it is / how to cut it |")
        w("|---|---|---|---|")
        for member in [m for m in linkmap["members"] if m["origin"] == "toolchain"][:15]:
            pulled = short_reference(member["pulled_by"] or "start-up object").replace("|", "\\|")
            if len(pulled) > 160:
                pulled = pulled[:157] + "..."
            name = member["archive"] + ("(%s)" % member["member"] if member["member"] else "")
            w("| %s | %d | %s | %s |" % (name, member["bytes"], pulled, advice_for(member)))
        w("")
        w("Largest symbols of all:")
        w("")
        w("| bytes | symbol | from |")
        w("|---|---|---|")
        for symbol in linkmap["symbols"][:25]:
            w("| %d | `%s` | %s %s |" % (symbol["bytes"], symbol["symbol"][:90].replace("|", "\\|"), symbol["archive"],
                                         symbol["member"]))
        w("")

    w("## 5. The delta tool on our run-time against the C run-time build (under Wine)")
    w("")
    w("Blob 5001 is xdelta3 linked with tools/payload/tool_runtime/ (imports: KERNEL32.dll alone), %d bytes; "
      "the yardstick is the same source linked with the MinGW C run-time (KERNEL32.dll and msvcrt.dll), %d bytes. "
      "Each is started as the updater starts it and decodes, in turns that alternate which goes first, both "
      "patches against the 1.0 libraries, and a %d-byte patch that rebuilds a 64 MiB file from a 64 MiB source "
      "with a change in every 4 KiB, timed less the same tool's start and end alone (an empty file decoded "
      "from an empty patch, started and waited for in the same way), which leaves the decoding itself; each "
      "the quickest of three in its turn." % (tool["ours_bytes"], tool["crt_bytes"], tool["large_patch_bytes"]))
    w("")
    w("| decode | ours median ms | C run-time median ms | ratio | range |")
    w("|---|---|---|---|---|")
    for prefix, label in (("", "both patches, whole runs"), ("large_", "the 64 MiB patch, less the start")):
        w("| %s | %.0f | %.0f | %.3f | %s |" % (label, median(tool[prefix + "ours_seconds"]) * 1e3,
                                             median(tool[prefix + "crt_seconds"]) * 1e3,
                                             median(tool[prefix + "ratio"]), spread(tool[prefix + "ratio"])))
    w("")

    w("## 6. The delta tool's peak memory while decoding (under Wine)")
    w("")
    w("The peak resident set (ru_maxrss, as GNU time reports it from wait4) of the Unix process that "
      "`wine TOOL` becomes, which is the tool's own Windows process (the tool starts no other), while it "
      "decodes each patch with the updater's command line (\"-d -s SOURCE PATCH TARGET\") against the 1.0 "
      "library, the result checked against the 1.1 library; less the same tool's peak when it only prints "
      "its version, which is Wine's own share (its loader and system libraries, the tool's image). Median of "
      "%d rounds each, in turns that alternate which tool goes first; the tool on the C run-time DLL beside "
      "it. GetProcessMemoryInfo on the tool's handle is no use under Wine: zeros once the process has ended, "
      "and while it runs its peak figures are the current ones." % len(memory["idle_kib"]["ours"]))
    w("")
    w("Under Wine every page of a read's buffer is touched, whatever the read returns, and the tool reads its "
      "source into a buffer of its source window (-B, by default 64 MiB): the figure holds that whole buffer "
      "however small the library, where Windows would hold only the pages written. The last column is the "
      "carried tool decoding once more with -B at the 1.0 library's size rounded up to a power of two (the "
      "least buffer that holds the library), less the same idle peak.")
    w("")
    w("| patch | 1.0 library MiB | 1.1 library MiB | patch MiB | ours: peak less idle MiB | / 1.1 library "
      "| C run-time build: peak less idle MiB | ours: peak MiB (range) | ours with -B the library's size: "
      "peak less idle MiB |")
    w("|---|---|---|---|---|---|---|---|---|")
    for library, sizes in memory["libraries"].items():
        ours = peak_less_idle(memory, "ours", library)
        peaks = memory["decode_kib"]["ours"][library]
        sized = (median(memory["sized_source_kib"][library]) - median(memory["idle_kib"]["ours"])) / 1024
        w("| %s | %.2f | %.2f | %.2f | %.1f | %.2f | %.1f | %.1f (%.1f to %.1f) | %.1f (-B %d) |"
          % (library, sizes["1.0"] / MIB, sizes["1.1"] / MIB, sizes["patch"] / MIB, ours / MIB, ours / sizes["1.1"],
             peak_less_idle(memory, "crt", library) / MIB, median(peaks) / 1024, min(peaks) / 1024,
             max(peaks) / 1024, sized, sizes["sized_source_window"]))
    w("")
    w("Idle peak (the tool printing its version): ours %.1f MiB, the C run-time build %.1f MiB."
      % (median(memory["idle_kib"]["ours"]) / 1024, median(memory["idle_kib"]["crt"]) / 1024))
    w("")

    w("## 7. Patch size: our encoder against the tool's own, in the same form")
    w("")
    settings = patch_size["settings"]
    w("All three made now by the build's own procedure (tools/payload/make_patches.py: the same stage and "
      "names, so the same application header; each checked against the form and decoded once more by the "
      "build's xdelta3.exe under Wine): by our encoder (tools/payload/encoder, natively), by the tool's own "
      "encoder at the build's best settings for it, `%s`, and at its defaults with only what the form needs, "
      "`%s`. The build made %s (it keeps the tool's patch where it is smaller); those made now are %s. "
      "Our encoder's time is the whole run of its program, its memory GNU time's maximum resident set size; "
      "the tool's times are under Wine."
      % (" ".join(settings["tool_best"]["options"]), " ".join(settings["form_only"]["options"]),
         " and ".join("%s with %s" % (name, "our encoder" if which == "ours" else "the tool's own encoder")
                      for name, which in patch_size["build_encoder"].items()),
         "byte for byte the ones the build embedded" if patch_size["as_embedded"]
         else "**not** the ones the build embedded"))
    w("")
    w("| patch | 1.1 library bytes | ours bytes | -9 bytes | defaults bytes | ours / -9 | -9 / defaults "
      "| ours s | ours peak MiB | -9 s | defaults s |")
    w("|---|---|---|---|---|---|---|---|---|---|---|")
    for library, sizes in patch_size["libraries"].items():
        name = sizes["patch"]
        ours_n, best_n, form_n = (settings[label]["bytes"][name] for label in ("ours", "tool_best", "form_only"))
        w("| %s | %d | %d | %d | %d | %.4f | %.4f | %.1f | %.0f | %.1f | %.1f |"
          % (name, sizes["1.1"], ours_n, best_n, form_n, ours_n / best_n, best_n / form_n,
             settings["ours"]["encode_seconds"][name], settings["ours"]["peak_kib"][name] / 1024,
             settings["tool_best"]["encode_seconds"][name], settings["form_only"]["encode_seconds"][name]))
    w("| both | | %d | %d | %d | %.4f | %.4f | | | | |"
      % (ours_bytes, best_bytes, form_bytes, ours_bytes / best_bytes, best_bytes / form_bytes))
    w("")

    with open(os.path.join(folder, "results.md"), "w") as f:
        f.write("\n".join(out))
    print("results: %s" % os.path.join(folder, "results.md"))


if __name__ == "__main__":
    main()
