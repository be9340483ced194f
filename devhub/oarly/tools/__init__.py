"""Command-line tools of the hub package."""
