# The key store is write-once, so every run starts from an empty one; the requests name it by
# its path relative to the test's working folder.
file(REMOVE_RECURSE ${STORE})
include(${RUN})
