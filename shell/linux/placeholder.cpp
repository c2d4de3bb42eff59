// replaced by the backend
