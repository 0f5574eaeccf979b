"""Progress of long calls: the caller's callable, or a bar on stderr."""

from __future__ import annotations

import contextlib
import sys
import warnings
from typing import Any, Callable, Iterator, Optional, Union

from ._errors import InputTypeError

# A progress callable: called with the work done and its count (both 0
# while the work cannot count it); an exception it raises stops the call.
Progress = Callable[[int, int], Any]


class _TextBar:
    """A bar of the fraction done on stderr, for a session without tqdm."""

    def __init__(self, description: str) -> None:
        self.description = description
        self.shown = -1

    def __call__(self, done: int, count: int) -> None:
        if count <= 0:
            return
        percent = min(100, 100 * done // count)
        if percent != self.shown:
            self.shown = percent
            filled = percent // 4
            sys.stderr.write(f"\r{self.description}: |{'#' * filled}{' ' * (25 - filled)}| "
                             f"{percent:3d}%")
            sys.stderr.flush()

    def close(self) -> None:
        if self.shown >= 0:
            sys.stderr.write("\n")
            sys.stderr.flush()


class _TqdmBar:
    """tqdm's bar, shown once the work can count itself."""

    def __init__(self, tqdm: Any, description: str, unit: str) -> None:
        self.tqdm = tqdm
        self.description = description
        self.unit = unit
        self.bar: Any = None

    def __call__(self, done: int, count: int) -> None:
        if count <= 0:
            return
        if self.bar is None:
            self.bar = self.tqdm(total=count, desc=self.description, unit=self.unit,
                                 unit_scale=True)
        elif self.bar.total != count:
            self.bar.reset(total=count)
        self.bar.update(done - self.bar.n)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


@contextlib.contextmanager
def deck_maker_progress(progress: Union[None, bool, Progress]) -> Iterator[Optional[Progress]]:
    """The callable that the deck maker's call is given for `progress`:
    None, the caller's own, or for True a bar of the pairs visited (tqdm's
    when tqdm is installed) that is closed when the call ends."""
    if progress is None or progress is False:
        yield None
        return
    if progress is True:
        bar: Union[_TextBar, _TqdmBar]
        try:
            with warnings.catch_warnings():
                # In a notebook without ipywidgets tqdm.auto falls back to its
                # text bar, which the notebook shows well, and warns that it
                # wants ipywidgets: the bar is enough.
                warnings.filterwarnings("ignore", message="IProgress not found")
                from tqdm.auto import tqdm
        except ImportError:
            bar = _TextBar("variograms")
        else:
            bar = _TqdmBar(tqdm, "variograms", "pairs")
        try:
            yield bar
        finally:
            bar.close()
        return
    if not callable(progress):
        raise InputTypeError(f"progress: expects a callable or True, got "
                             f"{type(progress).__name__}")
    yield progress
