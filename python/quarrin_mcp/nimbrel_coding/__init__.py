"""The code-context half: chunking, the code context store and its API."""
