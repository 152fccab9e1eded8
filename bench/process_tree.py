"""A process and its children as /proc shows them: the benchmarks' view of the app and the
WebKit processes it starts."""
import os


def family(pid):
    """The process and every process below it (WebKit's web and network processes)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open(f"/proc/{entry}/stat").read()
            except OSError:
                continue
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def name(pid):
    try:
        return open(f"/proc/{pid}/comm").read().strip()
    except OSError:
        return "?"


def memory_kb(pid):
    """(pid, name, RSS kB, PSS kB) of the process and each below it, from smaps_rollup."""
    return [(p, n, values["Rss"], values["Pss"]) for p, n, values in memory_fields_kb(pid)]


def memory_fields_kb(pid):
    """(pid, name, {Rss, Pss, Anonymous: kB}) of the process and each below it. Anonymous is
    memory no file holds (heap, stacks, copied-on-write library data): without swap it stays
    resident whatever the process does."""
    rows = []
    for p in family(pid):
        values = {"Rss": 0, "Pss": 0, "Anonymous": 0}
        try:
            for line in open(f"/proc/{p}/smaps_rollup"):
                key, _, rest = line.partition(":")
                if key in values:
                    values[key] = int(rest.split()[0])
        except OSError:
            continue
        rows.append((p, name(p), values))
    return rows


def cpu_ticks(pid):
    """User and system clock ticks of the process and each below it."""
    total = 0
    for p in family(pid):
        try:
            fields = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime + stime
    return total


def context_switches(pid):
    """{(pid, thread id, thread name): context switches} of every thread of the process and each
    below it: each time a thread woke up (or was put aside), so a process that sleeps without
    timers adds none between two readings."""
    counts = {}
    for p in family(pid):
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for task in tasks:
            total, comm = 0, "?"
            try:
                for line in open(f"/proc/{p}/task/{task}/status"):
                    if line.startswith("Name:"):
                        comm = line.split(None, 1)[1].strip()
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
            except OSError:
                continue
            counts[(p, int(task), comm)] = total
    return counts


def wake_ups(before, after):
    """Context switches between two readings of context_switches: the threads there at the
    second reading (a thread that ended in between is not counted)."""
    return sum(n - before.get(key, 0) for key, n in after.items())
