"""The stand-in hub: a small web server that keeps the hub's wire contract."""

__version__ = "0.1.0"
