#!/usr/bin/env python3
"""Writes a tiny llama-architecture model in GGUF for the local-server tests:
random weights from a fixed seed (its replies are gibberish, but the wire is
a real server's), a byte-fallback vocabulary that spells any text, and a
ChatML chat template. Well under 1 MB; nothing is downloaded.
    make_tiny_model.py OUTPUT.gguf"""
import sys

import numpy as np
import gguf

SEED = 20261217
EMBEDDING = 32
LAYERS = 2
HEADS = 4
FEED_FORWARD = 64
CONTEXT = 4096
CHAT_TEMPLATE = (
    "{% for message in messages %}<|im_start|>{{ message['role'] }}\n"
    "{{ message['content'] }}<|im_end|>\n{% endfor %}"
    "{% if add_generation_prompt %}<|im_start|>assistant\n{% endif %}")


def vocabulary():
    """Tokens, scores and types: the specials, then one token per byte."""
    tokens = [b"<unk>", b"<s>", b"</s>", b"<|im_start|>", b"<|im_end|>"]
    types = [gguf.TokenType.UNKNOWN] + [gguf.TokenType.CONTROL] * 4
    for byte in range(256):
        tokens.append(f"<0x{byte:02X}>".encode())
        types.append(gguf.TokenType.BYTE)
    return tokens, [0.0] * len(tokens), types


def main():
    rng = np.random.default_rng(SEED)
    tokens, scores, types = vocabulary()
    writer = gguf.GGUFWriter(sys.argv[1], "llama")
    writer.add_name("quorvath-tiny-test")
    writer.add_context_length(CONTEXT)
    writer.add_embedding_length(EMBEDDING)
    writer.add_block_count(LAYERS)
    writer.add_feed_forward_length(FEED_FORWARD)
    writer.add_head_count(HEADS)
    writer.add_head_count_kv(HEADS)
    writer.add_rope_dimension_count(EMBEDDING // HEADS)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_file_type(gguf.LlamaFileType.ALL_F32)
    writer.add_tokenizer_model("llama")
    writer.add_token_list(tokens)
    writer.add_token_scores(scores)
    writer.add_token_types(types)
    writer.add_bos_token_id(1)
    writer.add_eos_token_id(4)  # <|im_end|> ends a reply
    writer.add_add_bos_token(False)
    writer.add_chat_template(CHAT_TEMPLATE)

    def weights(name, *shape):
        writer.add_tensor(name, rng.normal(0.0, 0.5, shape).astype(np.float32))

    def ones(name, size):
        writer.add_tensor(name, np.ones(size, dtype=np.float32))

    weights("token_embd.weight", len(tokens), EMBEDDING)
    for layer in range(LAYERS):
        block = f"blk.{layer}."
        ones(block + "attn_norm.weight", EMBEDDING)
        for part in ("attn_q", "attn_k", "attn_v", "attn_output"):
            weights(block + part + ".weight", EMBEDDING, EMBEDDING)
        ones(block + "ffn_norm.weight", EMBEDDING)
        weights(block + "ffn_gate.weight", FEED_FORWARD, EMBEDDING)
        weights(block + "ffn_up.weight", FEED_FORWARD, EMBEDDING)
        weights(block + "ffn_down.weight", EMBEDDING, FEED_FORWARD)
    ones("output_norm.weight", EMBEDDING)
    weights("output.weight", len(tokens), EMBEDDING)

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


if __name__ == "__main__":
    main()
