"""Coordinate reference systems as the package carries them: a text GDAL
and PROJ read (``"EPSG:28992"``, WKT, PROJ), taken from a string or a CRS
object (pyproj's, rasterio's), and written as rioxarray writes it."""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Tuple

from ._errors import InputTypeError

__all__: List[str] = []


def crs_text(crs: Any, what: str = "crs") -> Optional[str]:
    """The CRS as text: a string as given, a CRS object (anything with
    ``to_wkt()``, such as pyproj's or rasterio's) by its authority code
    when it has one, else its WKT; None for None or an empty string."""
    if crs is None:
        return None
    if isinstance(crs, str):
        return crs.strip() or None
    to_wkt = getattr(crs, "to_wkt", None)
    if callable(to_wkt):
        to_authority = getattr(crs, "to_authority", None)
        authority = to_authority() if callable(to_authority) else None
        if authority:
            return f"{authority[0]}:{authority[1]}"
        wkt = to_wkt()
        if isinstance(wkt, str) and wkt:
            return wkt
    raise InputTypeError(f"{what}: expects a string ('EPSG:28992', WKT) or a CRS object "
                         f"(pyproj.CRS), got {type(crs).__name__}")


def same_crs(a: str, b: str) -> bool:
    """Whether two CRS texts name one CRS (PROJ decides when installed)."""
    if a == b:
        return True
    try:
        import pyproj

        return bool(pyproj.CRS.from_user_input(a) == pyproj.CRS.from_user_input(b))
    except ImportError:  # pragma: no cover - depends on the installation
        return False
    except Exception:  # a CRS PROJ cannot read: only the same text is the same
        return False


def crs_of_xarray(data: Any) -> Optional[str]:
    """The CRS of an xarray object: rioxarray's (its ``spatial_ref``
    coordinate) when rioxarray is installed, else the ``crs_wkt`` or
    ``spatial_ref`` of a grid-mapping coordinate, else a ``crs`` attribute."""
    try:
        import rioxarray  # noqa: F401  (registers the .rio accessor)

        found = data.rio.crs
        if found is not None:
            return crs_text(found, "the template's CRS")
    except ImportError:  # pragma: no cover - depends on the installation
        pass
    mapping = data.attrs.get("grid_mapping", "spatial_ref")
    if mapping in data.coords:
        attrs = data.coords[mapping].attrs
        for key in ("crs_wkt", "spatial_ref"):
            if attrs.get(key):
                return str(attrs[key])
    return crs_text(data.attrs.get("crs"), "the template's crs attribute")


def spatial_ref_attrs(crs: str,
                      transform: Optional[Tuple[float, float, float, float, float, float]]
                      ) -> Dict[str, Any]:
    """The attributes of the ``spatial_ref`` coordinate as rioxarray writes
    them: the CF grid mapping of the CRS with its WKT in ``crs_wkt`` and
    ``spatial_ref``, and ``GeoTransform`` (GDAL's order) of the raster."""
    attrs: Dict[str, Any] = {}
    try:
        import pyproj

        parsed = pyproj.CRS.from_user_input(crs)
        attrs.update(parsed.to_cf())
        attrs["spatial_ref"] = parsed.to_wkt()
        attrs["crs_wkt"] = attrs["spatial_ref"]
    except ImportError:  # pragma: no cover - depends on the installation
        attrs["crs_wkt"] = attrs["spatial_ref"] = crs
    if transform is not None:
        attrs["GeoTransform"] = " ".join(repr(float(t)) for t in transform)
    return attrs
