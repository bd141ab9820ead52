"""Runs a command under the sanitizers' run-time with its reports written to files, and fails
when a report names one of the project's own libraries or sources: a leak whose allocation
went through them, or any memory error. The interpreter keeps some memory of its own until
exit; leaks that never touch the project's code are not counted.

Usage: leak_check.py MARKER[,MARKER...] -- COMMAND...   ($ZQ_PRELOAD: the run-time to preload)
"""

import glob
import os
import subprocess
import sys
import tempfile


def _options(existing, extra):
    return ":".join(x for x in (existing, extra) if x)


def main(argv):
    split = argv.index("--")
    markers = [m for m in argv[1].split(",") if m] if split > 1 else []
    command = argv[split + 1 :]
    with tempfile.TemporaryDirectory(prefix="zq_lsan_") as logs:
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = _options(env.get("ASAN_OPTIONS"),
                                       "log_path=%s/report" % logs)
        # use_tls=0: the scan of dynamic thread-local storage trips over modules loaded
        # with dlopen into an interpreter built without the sanitizers.
        env["LSAN_OPTIONS"] = _options(env.get("LSAN_OPTIONS"), "use_tls=0:exitcode=0")
        if env.get("ZQ_PRELOAD"):
            env["LD_PRELOAD"] = env["ZQ_PRELOAD"]
        rc = subprocess.call(command, env=env)
        bad = []
        for path in sorted(glob.glob(os.path.join(logs, "report*"))):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for report in text.split("\n\n"):
                if "ERROR: AddressSanitizer" in report or any(m in report for m in markers):
                    bad.append(report.strip())
        for report in bad:
            print(report, file=sys.stderr)
    if bad:
        print("leak_check: %d report(s) name the project's code" % len(bad), file=sys.stderr)
        return 1
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv))
