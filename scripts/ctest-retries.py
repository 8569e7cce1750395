#!/usr/bin/env python3
"""Names the tests of the last ctest run that failed a try and were run again.

    scripts/ctest-retries.py build/Testing/Temporary/LastTest.log [--lines N]

`ctest --repeat until-pass:N` counts a test that passes on a later try as
passed, so a test that fails now and then would otherwise go unseen. This
reads ctest's log of the run (every try of every test, with its output) and
prints, for each test that failed a try, whether a later try passed and the
last lines of its first failure; "retried: none" when every test passed at
its first try. Then the tests that skipped, grouped by the reason they gave
(a test that needs root, say, skips for a normal user), since ctest shows no
output of a skipped test. It only reports: its exit status is 0 whatever it
finds.
"""
import argparse
import re
import sys

# One try of one test in the log: "12/345 Test: Name", then the command, its
# output between two rules, and a verdict line.
HEADER = re.compile(r"^\d+/\d+ Test: (.+)$")


def tries(lines):
    """The tries in the log, in the order they ended: (name, passed, seconds, output lines)."""
    name, output, in_output, verdict, seconds = None, [], False, None, None
    for line in lines:
        header = HEADER.match(line)
        if header:
            if name is not None:
                yield name, verdict, seconds, output
            name, output, in_output, verdict, seconds = header.group(1).strip(), [], False, None, None
            continue
        if name is None:
            continue
        if line.startswith("Output:"):
            in_output = True
            continue
        if in_output:
            if line.startswith("<end of output>"):
                in_output = False
            elif not line.startswith("-" * 20):
                output.append(line)
            continue
        if line.startswith("Test time ="):
            seconds = line.split("=", 1)[1].strip()
        elif line.startswith("Test Passed."):
            verdict = True
        elif line.startswith("Test Failed.") or line.startswith("Test Not Run.") or line.startswith("***"):
            # "Test Failed.", or ctest's reason for a try that did not end by
            # itself ("***Timeout", "***Exception: SegFault").
            if verdict is None:
                verdict = False
    if name is not None:
        yield name, verdict, seconds, output


def skip_reason(output):
    """GoogleTest's reason for a skip: the lines after its "Skipped" line."""
    for i, line in enumerate(output):
        if line.rstrip().endswith(": Skipped"):
            reason = []
            for follow in output[i + 1:]:
                if not follow.strip() or follow.startswith("[  SKIPPED ]"):
                    break
                reason.append(follow.strip())
            return " ".join(reason) or "(no reason given)"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("log")
    parser.add_argument("--lines", type=int, default=15, help="lines of each first failure to show")
    args = parser.parse_args()
    try:
        with open(args.log, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError as e:
        print(f"retried: unknown (cannot read {args.log}: {e.strerror})")
        return 0

    first_failure = {}  # name -> output of its first failed try
    passed_later = {}  # name -> whether a try after the first failure passed
    order = []
    took = {}  # name -> how long its first failed try ran (a time-out shows here)
    last_output = {}  # name -> output of its last try
    for name, passed, seconds, output in tries(lines):
        last_output[name] = output
        if name in first_failure:
            if passed:
                passed_later[name] = True
        elif passed is False:
            first_failure[name] = output
            took[name] = seconds or "?"
            passed_later[name] = False
            order.append(name)

    skipped = {}  # reason -> names of the tests that gave it
    for name, output in last_output.items():
        reason = skip_reason(output)
        if reason is not None:
            skipped.setdefault(reason, []).append(name)
    if skipped:
        count = sum(len(names) for names in skipped.values())
        print(f"skipped: {count} test(s)")
        for reason, names in sorted(skipped.items(), key=lambda item: -len(item[1])):
            shown = ", ".join(names[:4]) + (f" and {len(names) - 4} more" if len(names) > 4 else "")
            print(f"    {reason}: {shown}")

    if not order:
        print("retried: none")
        return 0
    print(f"retried: {len(order)} test(s) failed a try and ran again")
    for name in order:
        verdict = "passed on a later try" if passed_later[name] else "failed every try"
        print(f"---- {name} ({verdict}); the end of its first failure, after {took[name]}:")
        tail = first_failure[name][-args.lines:] or ["(no output)"]
        for line in tail:
            print(f"    {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
