"""The memory half: memory storage, the embedding client and the history store."""
